#pragma once
// What FFD values mean, in Russian (UTF-8): names of FFD versions, taxation
// systems, item subjects, payment methods, agent and usage bit sets, units of
// measure and the marking-check results. Apart from the unit name sent to the
// register and the taxation-system number, these texts only reach the log.
#include <cstdint>
#include <string>

// FFD version by the number the FN reports: "1.05" for 2; "??" when unknown.
std::string FfdVersionName(int64_t n);
// Tag 1209 as explained in the TLV log text.
std::string FfdVersionTagText(int64_t n);

// Taxation system (SNO) 0..5; the number is also its bit in the registered
// set and the value of tag 1055. "??" outside 0..5.
std::string TaxSystemName(int64_t n);

// Tag 1212, item subject; empty for an unknown value.
std::string ItemSubjectName(int64_t v);
// Tag 1214, payment method; empty for an unknown value.
std::string PaymentMethodName(int64_t v);
// Tag 1222, agent sign: names of the set bits joined by ", ".
std::string AgentSignNames(int64_t v);
// Tag 1290, conditions of use: names of the set bits joined by ", ".
std::string UsageConditionNames(int64_t v);
// Tags 2003 (planned) and 2110 (assigned) goods status; "??" when unknown.
std::string GoodsStatusName(int64_t v);

// Tag 2108, measure of quantity as written in the log; "??" when unknown.
std::string MeasureUnitLogName(int64_t v);
// Tag 2108, unit name sent to the register before FFD 1.2; empty for 255
// and unknown codes.
std::string MeasureUnitName(int64_t v);

// Tag 2004, marking-code check result.
std::string MarkCheckResultText(int64_t v);
// Tag 2005, result of the request, with the OISM answer (tag 2109).
std::string MarkRequestResultText(int64_t b, int64_t oismAnswer);
// Tag 2105, request processing code.
std::string MarkRequestCodeText(int64_t v);
// Tag 2106, result of the check of the goods data (three lines).
std::string MarkGoodsCheckText(int64_t v);
// Tag 2109, OISM answer on the goods status.
std::string OismAnswerText(int64_t v);
// Why the FN did not check the marking code itself.
std::string LocalCheckReasonText(int64_t v);

// The meaning appended to a value in the TLV log text, for the tags that have
// one (1209, 1212, 1214, 1222, 1290, 2003, 2004, 2105, 2106, 2108, 2109,
// 2110); empty for every other tag.
std::string TagValueMeaning(int64_t tag, int64_t v);
