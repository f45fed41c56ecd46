// Identification of the register at start-up: every answer after the first
// is optional; a missing one is replaced by a stated assumption and a log
// line.
#include "device/uProto.h"
#include "device/uProtoFirmware.h"

#include "common/uCommon.h"
#include "common/uLog.h"
#include "device/uAnswerFields.h"
#include "fpCommon/texts/ufpFfdValueTexts.h"
#include "fpCommon/tlv/uTLVUtils.h"

namespace {
// This text appears only in log lines; the decision itself rests on kSpecialModeBits and the
// firmware and FN answers.
constexpr const char* kSpecialModes = "ОПТ, ОБЩЕПИТ, АВТОМАТ";
// Bits of tag 1290: vending machine, catering, wholesale.
constexpr uint32_t kSpecialModeBits = (1u << 14) | (1u << 15) | (1u << 16);
// Special-parameters setting and its bit that keeps VAT 20 % on indexes 0/4.
constexpr int kSpecialParametersSetting = 8;
constexpr int64_t kNoVat20RemapBit = 1 << 3;
// A register that keeps answering the registration-data query would keep
// the start going for ever; real registration data is a few hundred bytes.
constexpr int kMaxRegistrationBlocks = 256;

const char* Not(bool supported) { return supported ? "" : "НЕ"; }
}  // namespace

void TProto::ReadFfdVersion() {
  int64_t v = 0;
  const TAnswer answer = Execute(FNInfo(22), *InnerResult);
  if (answer && answer.GetInt(FnInfoAnswer::kValue, v, *InnerResult)) {
    Log.Log(llAlways, "Версия ФФД " + FfdVersionName(v));
    // The thresholds nest: 3 sets Ffd11 alone, 4 sets both, and 2 sets neither, so Ffd12 never
    // holds without Ffd11.
    Ffd11 = v > 2;
    Ffd12 = v > 3;
  } else {
    Log.Log(llWarning, "Не удалось получить Версию ФФД, СЧИТАЕМ, ЧТО 1.05");
  }
}

void TProto::ReadRegisteredSno() {
  int64_t v = 0;
  const TAnswer answer = Execute(DeviceInfo(23), *InnerResult);
  if (answer && answer.GetInt(KktInfoAnswer::kValue, v, *InnerResult)) {
    // The answer is kept whole as a bit mask, while the loop below names bits 0 to 5 only. An
    // answer of 5 (binary 101) is logged as systems 0 and 2.
    RegisteredSNO = static_cast<uint64_t>(v);
    std::string list;
    for (int n = 0; n <= 5; ++n) {
      if (!(RegisteredSNO & (1ull << n))) continue;
      if (!list.empty()) list += ", ";
      list += StrFormat("%d(%s)", n, TaxSystemName(n).c_str());
    }
    Log.Log(llAlways, "Системы налогообложения (СНО), заданные при регистрации: " + list);
  } else {
    Log.Log(llWarning, "Не удалось получить Список поддерживаемых СНО, СЧИТАЕМ, ПУСТЫМ");
  }
}

void TProto::ReadModel() {
  int64_t code = 0;
  const TAnswer answer = Execute(DeviceInfo(21), *InnerResult);
  if (!answer || !answer.GetInt(KktInfoAnswer::kValue, code, *InnerResult)) {
    Log.Log(llWarning, std::string("Не удалось получить Модель ККТ, СЧИТАЕМ, ЧТО: ") + ModelName(0));
    return;
  }
  // ModelIndex changes only on a match. An unknown code leaves it as it was, and row 0 makes the
  // item code use the Pirit order of commands and skip the VAT index change. Only rows 0 to 5 are
  // tried, so a longer model table needs this bound raised.
  for (int row = 0; row < 6; ++row) {
    if (ModelCode(row) == code) {
      ModelIndex = static_cast<uint8_t>(row);
      Log.Log(llAlways, std::string("Модель ККТ: ") + ModelName(row));
      return;
    }
  }
  Log.Logf(llWarning, "Не удалось определить Модель ККТ (%lld), СЧИТАЕМ, ЧТО: %s", static_cast<long long>(code),
           ModelName(ModelIndex));
}

std::string TProto::ReadFirmwareId() {
  const TAnswer answer = Execute(DeviceInfo(70), *InnerResult);
  if (!answer) return std::string();
  // The register's text is in code page 866 and must be converted before it is logged or parsed.
  std::string id = Utf8From866(answer.GetField(KktInfoAnswer::kValue));
  Log.Log(llAlways, "Рабочий идентификатор (версия) прошивки: " + id);
  return id;
}

void TProto::CheckSpecialModes(const std::string& firmwareId) {
  const TSpecialModesFirmware firmware = SpecialModesByFirmware(firmwareId);
  Log.Logf(llAlways, "Прошивка ККТ %s поддерживает режимы: %s", Not(firmware.Supported), kSpecialModes);

  int64_t fnAnswer = 0;
  const TAnswer answer = Execute(FNInfo(24), *InnerResult);
  // No answer, an unreadable one and zero all count as an FN without support.
  const bool fnSupports = answer && answer.GetInt(FnInfoAnswer::kValue, fnAnswer, *InnerResult) && fnAnswer != 0;
  Log.Logf(llAlways, "ФН %s поддерживает режимы: %s", Not(fnSupports), kSpecialModes);

  const bool registered = RegistrationNamesSpecialModes();
  Log.Logf(llAlways, "При регистрации ККТ %s указан один из режимов: %s", Not(registered), kSpecialModes);

  // An FN with support makes the registration decisive: without a named mode the result is false,
  // even for firmware that does not need the FN. An FN without support leaves it to the firmware
  // alone, and the registration is not looked at.
  SpecialModes = fnSupports ? (firmware.Supported && registered) : (firmware.Supported && !firmware.NeedsFn);
  if (firmware.NeedsFn && !fnSupports)
    Log.Log(llWarning,
            "Версия прошивки ККТ не поддерживает режимы ОСУ без поддержки их в ФН (исполнение 4+) и установки при "
            "регистрации ККТ");
}

bool TProto::RegistrationNamesSpecialModes() {
  int64_t docNumber = 0;
  const TAnswer number = Execute(FNInfo(5), *InnerResult);
  if (!number || !number.GetInt(FnInfoAnswer::kValue, docNumber, *InnerResult)) return false;
  // Query 20 selects the registration document by the number just read, and the repeated query 21
  // then fetches its contents, so this order must stay.
  if (!Execute(FNInfo(20).AddInt(docNumber, "Номер регистрации (ФД)"), *InnerResult)) return false;
  std::string hex;
  for (int block = 0; block < kMaxRegistrationBlocks; ++block) {
    const TAnswer part = Execute(FNInfo(21), *InnerResult);
    // No length is known beforehand: the first request that fails ends the reading, and whatever
    // has been gathered is decoded.
    if (!part) break;
    // The blocks are joined before decoding, so a tag split between two of them is still found.
    hex += part.GetField(FnInfoAnswer::kRegistrationBlock);
  }
  std::string tlv;
  if (!HexToBytes(hex, "", tlv)) return false;
  Log.Log(llAlways, "Регистрация ККТ: " + TlvToText(tlv));
  std::string usage;
  if (!FindTlvValue(1290, tlv, usage)) return false;
  // At most four bytes are taken, lowest first: 00 40 00 00 gives 0x4000, which is bit 14, so the
  // answer is true. One of the three bits is enough.
  return (static_cast<uint32_t>(UnpackLE(usage.substr(0, 4))) & kSpecialModeBits) != 0;
}

void TProto::CheckVatSupport(const std::string& firmwareId) {
  Vat5and7 = false;
  Vat22 = false;
  Vat20Remap = true;
  const TVatFirmware vat = VatByFirmware(firmwareId);
  // The values reset above then stand: no 5 %, 7 % or 22 % rates, and the index change for 20 %
  // stays on.
  if (vat.Group < 0) return;  // nothing readable
  if (vat.Group != 5 && vat.Group != 6) {
    Log.Log(llWarning,
            "Не удалось по версии прошивки определить ККТ Пирит или Вики Принт, и как результат поддерживаемые "
            "налоговые ставки");
    return;
  }
  Vat5and7 = vat.Vat5and7;
  Vat22 = vat.Vat22;
  // Only this group is asked for the setting. For the other, Vat20Remap stays true, but
  // TaxIndexForDevice ignores it on model row 0.
  if (vat.Group == 6) {
    int64_t special = 0;
    const TAnswer answer = Execute(Request(TCommand::GetSettingsTable)
                                       .AddSettingNumber(FindNumberIndex(SettingNumbers(), kSpecialParametersSetting))
                                       .AddInt(0, "Индекс (для массивов)"),
                                   *InnerResult);
    if (!answer || !answer.GetInt(SettingsTableAnswer::kValue, special, *InnerResult)) return;
    // The bit switches the change off, hence the inverted test: a setting of 8 or 12 gives false,
    // 4 gives true.
    Vat20Remap = (special & kNoVat20RemapBit) == 0;
  }
  if (!Vat5and7) Log.Log(llWarning, "НДС 5%, 7%, 5/105, 7/107 не поддерживаются в прошивке ККТ");
  if (!Vat22) Log.Log(llWarning, "НДС 22% и 22/122 не поддерживаются в прошивке ККТ");
}
