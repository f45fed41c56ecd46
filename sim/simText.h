// Text and number formats of the register's wire: code page 866, decimal
// integers, fixed-point amounts, "ddmmyy" dates and "hhnnss" times.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace sim {

std::string ToUtf8(const std::string& cp866);   // code page 866 to UTF-8
std::string FromUtf8(const std::string& utf8);  // UTF-8 to code page 866 ('?' for what it lacks)
size_t Utf8Length(const std::string& utf8);     // characters in a UTF-8 text

bool ParseInteger(const std::string& text, int64_t& value);              // plain decimal, optional '-'
bool ParseFixed(const std::string& text, int decimals, int64_t& value);  // "12.5" with 2 decimals -> 1250
std::string FormatMoney(int64_t hundredths);                             // 1250 -> "12.50"
std::string FormatPercent(int64_t hundredths);                           // 1050 -> "10.5", 2000 -> "20"

bool ParseDateTime(const std::string& ddmmyy, const std::string& hhnnss, time_t& out);  // local time
std::string FormatDate(time_t t);                                                       // "ddmmyy", local time
std::string FormatTime(time_t t);                                                       // "hhnnss", local time
std::string FormatHuman(time_t t);                                                      // "dd.mm.yyyy hh:nn"

std::string PadLine(const std::string& left, const std::string& right, size_t width);  // left ... right

}  // namespace sim
