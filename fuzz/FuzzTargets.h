#pragma once
// The bodies of the fuzz targets. Each fuzz/*_fuzz.cpp hands its input to one
// of these; the reliability tests replay the committed corpus and every input
// that once crashed through the same functions under the sanitizers.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <unistd.h>

#include "common/uLoclz.h"
#include "common/uLog.h"
#include "device/uLowLvl.h"
#include "device/uProto.h"
#include "fpCommon/deviceobject/ufpDevice_.h"
#include "fpCommon/document/ufpFiscalDocument.h"
#include "fpCommon/document/ufpProgramFR.h"
#include "fpCommon/document/ufpUnfiscal.h"
#include "fpCommon/parameters/ufpParameters.h"
#include "fpCommon/status/ufpStatus.h"
#include "fpCommon/tlv/uTLVUtils.h"
#include "fuzz/FuzzPorts.h"

namespace xfuzz {

// A scratch folder of this process for logs and files the targets write.
inline const std::string& ScratchDir() {
  static const std::string dir = [] {
    const auto p = std::filesystem::temp_directory_path() / ("xelo_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p.string();
  }();
  return dir;
}

// A quiet log (warnings only, small rotation) shared by the link targets.
inline TLog& QuietLog() {
  static TLog* log = [] {
    auto* l = new TLog(-1, ScratchDir(), 1, 1024 * 1024, llError);
    l->EndInitBlock();
    return l;
  }();
  return *log;
}

// Waits of the link; the in-memory ports never sleep, so only the busy
// deadline (real time) matters.
inline TLinkTimeouts FuzzTimeouts() {
  TLinkTimeouts t;
  t.WriteMs = 10;
  t.FirstByteMs = 10;
  t.NextByteMs = 5;
  t.BusyMs = 50;
  return t;
}

// The register's byte stream into the link: a few commands, each followed
// by reading its answer fields as every parser of the codec does.
inline int FuzzLinkAnswers(const uint8_t* data, size_t size) {
  TLowLvl link(std::make_unique<TReplayPort>(std::string(reinterpret_cast<const char*>(data), size)), QuietLog(),
               TLowLvl::kDefaultPassword, FuzzTimeouts());
  auto& port = static_cast<TReplayPort&>(link.Port());
  static const TCommand kCommands[] = {TCommand::GetStatusFlags, TCommand::GetKKTinfo, TCommand::CloseDoc,
                                       TCommand::GetRecData, TCommand::GetFNinfo};
  for (int round = 0; round < 8 && port.Consumed() < size; ++round) {
    TXeloresult result;
    const TAnswer answer = link.Execute(link.Request(kCommands[round % 5]).AddInt(round, "n"), result);
    if (answer || answer.ErrorCode() != 0) {
      for (int n = 0; n <= 12; ++n) {
        TXeloresult r;
        int64_t i = 0, amount = 0;
        TDate d;
        answer.GetInt(n, i, r);
        answer.GetAmount(n, amount, r);
        answer.GetDate(n, d, r);
        (void)answer.GetField(n);
      }
    }
    (void)result.FullText();
  }
  return 0;
}

// TProto with an accepting in-memory register instead of a serial port, and
// every capability switched on so that every document path is reachable.
class TAcceptingProto : public TProto {
 public:
  TAcceptingProto(TParameters& parameters, TXeloresult& result, TLog& log, TCallBacks& callBacks)
      : TProto(parameters, result, log, callBacks) {
    Link = std::make_unique<TLowLvl>(std::make_unique<TAcceptingPort>(), Log, TLowLvl::kDefaultPassword,
                                     FuzzTimeouts());
    Ffd11 = Ffd12 = true;
    SpecialModes = Vat5and7 = Vat22 = true;
    RegisteredSNO = 0x3F;
    result.SetResult(xrOk);
  }
};

// One device object on the accepting register, made once per process.
inline TXelodevice& AcceptingDevice() {
  static TXelodevice* device = [] {
    const std::string params =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><DriverParameters ProtocolVersion=\"32\">"
        "<Parameter Name=\"LogLevel\" IntegerValue=\"0\"/>"
        "<Parameter Name=\"LogRotateSize\" IntegerValue=\"1\"/>"
        "<Parameter Name=\"LogRotateCount\" IntegerValue=\"1\"/>"
        "<Parameter Name=\"LogsFolderPath\" StringValue=\"" +
        ScratchDir() +
        "\"/>"
        "<Parameter Name=\"PortPath\" StringValue=\"" +
        ScratchDir() +
        "/no-such-port\"/>"
        "</DriverParameters>";
    return new TXelodevice(1, params, nullptr, nullptr, nullptr, ProtoClassOf<TAcceptingProto>("TProto"));
  }();
  return *device;
}

// A host document through the device operations: the first byte picks
// fiscal document, non-fiscal print, customer display or programming.
inline int FuzzDeviceDocuments(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // A Wait instruction really sleeps (up to a minute): not a finding.
  if (text.find("Wait") != std::string::npos) return 0;
  TXelodevice& device = AcceptingDevice();
  switch (data[0] % 4) {
    case 0: {
      XeloStatus status{};
      status.Size = kXeloStatusSize;
      char buffer[4096];
      status.XMLBuffer = buffer;
      status.XMLBufferSize = sizeof buffer;
      int32_t filled = 0;
      device.FiscalDocument(text.c_str(), &status, &filled);
      break;
    }
    case 1: device.UnfiscalPrint(text.c_str(), 0); break;
    case 2: device.CustomerDisplay(text.c_str(), 0); break;
    default: device.Program(text.c_str()); break;
  }
  (void)device.Result().FullText();
  return 0;
}

// The driver parameters XML, as common and as driver parameters.
inline int FuzzParameters(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const auto* paramList : {&CommonParamSpecs(), &DriverParamSpecs()}) {
    std::string error;
    TParameters p(text, *paramList, error);
    for (size_t i = 0; i < p.Count(); ++i) {
      try {
        const TParameter& item = p.Item(i);
        (void)item.GetInt64(0);
        (void)item.StringValue.size();
      } catch (const std::out_of_range&) {
      }
    }
  }
  return 0;
}

// A translation file beside a module: loaded, then used to translate and to
// format with a translated format.
inline int FuzzXliff(const uint8_t* data, size_t size) {
  const std::string base = ScratchDir() + "/XeloFuzz";
  {
    std::ofstream f(base + ".fz.xlf", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  TDict dict;
  dict.SetLanguageAt(base, "fz");
  (void)dict.Translate("Answer receiving timeout");
  (void)dict.Translate("Проверьте время на кассе!");
  (void)dict.FormatTranslated("Port COM%d on %d opened", 3, 57600);
  (void)dict.FormatTranslated("%s: %d", "x", 1);
  (void)dict.CodePage();
  return 0;
}

// Register bytes into the binary TLV readers: they must neither read past
// the input nor raise.
inline int FuzzTlv(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string value;
  // The tag sought comes from the input's last two bytes, so nested records
  // are found as often as top-level ones.
  const uint16_t tag = size >= 2 ? static_cast<uint16_t>(data[size - 2] | (data[size - 1] << 8)) : 1290;
  FindTlvValue(tag, bytes, value);
  FindTlvValue(1290, bytes, value);
  (void)TlvToText(bytes);
  return 0;
}

}  // namespace xfuzz
