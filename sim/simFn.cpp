// The fiscal storage (FN): its queries, the registration data and the marking-code table.
#include <algorithm>

#include "sim/simRegister.h"
#include "sim/simText.h"

namespace sim {

namespace {

enum : int { xDocNotOpened = 8, xBadMode = 61, xBadFfd = 63, xBadRequestNumber = 66, xBadMarking = 69 };

constexpr size_t kChunk = 32;  // registration bytes per GetFNinfo 21 answer

std::string Num(int64_t v) { return std::to_string(v); }

void PutU16(std::string& out, unsigned v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}

// The length is the byte count after any conversion and has to fit 16 bits. Tag 1018 with a
// 10-byte value starts with FA 03 0A 00.
void PutTlv(std::string& out, unsigned tag, const std::string& value) {
  PutU16(out, tag);
  PutU16(out, unsigned(value.size()));
  out += value;
}

std::string LittleEndian(uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xFF);
  return s;
}

std::string HexText(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

}  // namespace

// The registration report as the FN keeps it: one structure (tag 1) with the registration requisites.
std::string TRegister::BuildRegistrationTlv() const {
  // A preset structure is returned as it is; the fields of S read below then play no part.
  if (!S.RegistrationTlv.empty()) return S.RegistrationTlv;
  std::string body;
  PutTlv(body, 1048, FromUtf8(SettingText(S, 30, 0)));
  PutTlv(body, 1018, S.Inn);
  PutTlv(body, 1037, S.RegistrationNumber);
  PutTlv(body, 1041, S.FnNumber);
  PutTlv(body, 1062, LittleEndian(uint32_t(S.RegisteredSno), 1));
  PutTlv(body, 1209, LittleEndian(uint32_t(S.FfdVersion), 1));
  PutTlv(body, 1290, LittleEndian(S.UsageConditions, 4));
  std::string doc;
  // The outer tag needs the length of the whole body, so body is complete before it is wrapped.
  PutTlv(doc, 1, body);
  return doc;
}

TReply TRegister::FnInfo(const TArgs& a) {
  int64_t sub;
  if (!a.Int(1, sub)) return Fail(0x03, xBadRequestNumber);
  if (sub != 21) RegistrationReading = false;
  TReply r;
  r.Fields.push_back(Num(sub));
  auto add = [&](const std::string& v) { r.Fields.push_back(v); };
  switch (sub) {
    case 1: add(S.FnNumber); break;
    case 2:
      add("3");
      add(Num(S.Doc.Type != 0));
      add(Num(S.FnWarnings));
      add(FormatDate(Now()));
      break;
    case 3: add(Num(S.DocNumber)); break;
    case 4:
      add(FormatDate(S.RegistrationTime));
      add(FormatTime(S.RegistrationTime));
      break;
    case 5: add(Num(S.RegistrationDocNumber)); break;
    case 6:
      add(Num(S.ShiftOpen));
      add(Num(S.ShiftNumber));
      add(Num(S.ReceiptsInShift));
      break;
    case 7:
      add(Num(S.OfdCount > 0));
      add(Num(S.OfdCount));
      add(Num(S.OfdCount ? S.OfdFirstDoc : 0));
      add(S.OfdCount ? FormatDate(S.OfdOldest) : "");
      add(S.OfdCount ? FormatTime(S.OfdOldest) : "");
      break;
    case 14:
      add("fn-2.0");
      add(Num(S.FfdVersion));
      break;
    case 20: {
      int64_t fd;
      if (!a.Int(2, fd)) return Fail(0x03, xBadRequestNumber);
      if (fd != S.RegistrationDocNumber) return Fail(0x48);
      RegistrationData = BuildRegistrationTlv();
      RegistrationPos = 0;
      RegistrationReading = true;
      add("1");
      add(Num(int64_t(RegistrationData.size())));
      break;
    }
    case 21:
      // The data come in pieces, one per request, until the FN has no more.
      if (!RegistrationReading || RegistrationPos >= RegistrationData.size()) {
        RegistrationReading = false;
        return Fail(0x48);
      }
      r.Fields.clear();
      add(HexText(RegistrationData.substr(RegistrationPos, kChunk)));
      RegistrationPos += kChunk;
      break;
    case 22: add(Num(S.FfdVersion)); break;
    case 24: add(S.FnSupportsSpecialModes ? "1" : "0"); break;
    default: return Fail(0x03, xBadRequestNumber);
  }
  return r;
}

TReply TRegister::Marking(const TArgs& a) {
  int64_t sub;
  if (!a.Int(1, sub)) return Fail(0x03, xBadRequestNumber);
  if (S.FfdVersion < 4) return Fail(0x03, xBadFfd);
  switch (sub) {
    case 1: {  // the FN checks the code and keeps it until accepted or rejected
      const std::string& code = a.Raw(2);
      if (code.empty()) return Fail(0x03, xBadMarking);
      int64_t workMode = 1;
      if (a.Has(7) && !a.Raw(7).empty() && !a.Int(7, workMode)) return Fail(0x03, xBadMode);
      // Without the online check only in the special modes: registered ones when the FN knows them.
      bool special = (S.UsageConditions & 0x1C000) != 0;
      if (workMode == 2 && S.FnSupportsSpecialModes && !special) return Fail(0x03, xBadMode);
      if (S.AcceptedCodes.size() >= size_t(S.MarkingCapacity)) return Fail(0x75);
      auto it = S.MarkingResults.find(code);
      const TMarkingCheck& check = it == S.MarkingResults.end() ? S.DefaultMarking : it->second;
      if (check.Error) return Fail(check.Error);
      S.CheckedCode = code;
      S.CheckedCodeValid = true;
      return {0,
              0,
              {"1", Num(check.Result), Num(check.Reason), Num(check.Tag2005), Num(check.Tag2105), Num(check.Tag2109)}};
    }
    case 2: {
      int64_t accept;
      if (!a.Int(2, accept) || (accept != 0 && accept != 1)) return Fail(0x03, xBadMode);
      if (!S.CheckedCodeValid) return Fail(0x73);
      S.CheckedCodeValid = false;
      if (accept && std::find(S.AcceptedCodes.begin(), S.AcceptedCodes.end(), S.CheckedCode) == S.AcceptedCodes.end())
        S.AcceptedCodes.push_back(S.CheckedCode);
      return {0, 0, {"2"}};
    }
    case 3:
      S.AcceptedCodes.clear();
      S.CheckedCode.clear();
      S.CheckedCodeValid = false;
      S.CodeForItem.clear();
      return {0, 0, {"3"}};
    case 15: {  // the code goes with the next item of the open receipt
      if (S.Doc.Type == 0) return Fail(0x01, xDocNotOpened);
      const std::string& code = a.Raw(2);
      if (std::find(S.AcceptedCodes.begin(), S.AcceptedCodes.end(), code) == S.AcceptedCodes.end()) return Fail(0x7E);
      S.CodeForItem = code;
      return {0, 0, {"15"}};
    }
    default: return Fail(0x03, xBadRequestNumber);
  }
}

}  // namespace sim
