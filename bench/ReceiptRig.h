#pragma once
// A driver instance started through the exports against a register
// simulator of its own on a pseudo-terminal, and the sale documents the
// receipt benchmarks print.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "Xelo.h"
#include "bench/BenchUtil.h"
#include "export/XeloProtoFactory.h"
#include "fpCommon/status/ufpStatus.h"
#include "sim/Simulator.h"
#include "tests/support/ReceiptXml.h"

namespace bench {

// Ideal time on the line for the bytes the register saw both ways: every
// byte is 1 start + 8 data + 1 stop bit.
inline double WireSeconds(int64_t bytes, int baud) { return static_cast<double>(bytes) * 10.0 / baud; }

inline int64_t LineBytes(const sim::TLineStats& s) { return s.BytesIn + s.BytesOut; }

// A sale of `items` items under the general taxation system, paid partly by
// card, partly by a second non-cash type and the rest in cash.
inline std::string SaleText(int items) {
  support::TReceiptXml r{.Operator = "Кассир Иванова А.С.", .OperatorAttrs = " Id=\"12\" Code=\"12\"", .Quote = '"'};
  int64_t total = 0;
  char code[24];
  for (int i = 1; i <= items; ++i) {
    const TBenchItem it = BenchItem(i);
    total += it.Value;
    std::snprintf(code, sizeof code, "46%011d", i);
    r.Add({.Name = "Товар номер " + std::to_string(i) + ", упаковка 0,5 л",
           .Code = code,
           .Quantity = it.Quantity,
           .Price = it.Price,
           .Tax = i % 2,
           .Attrs = " Id=\"" + std::to_string(i) + "\" Value=\"" + std::to_string(it.Value) + "\"",
           .TaxAttrs = " RateValue=\"2000\" RateName=\"НДС 20%\""});
  }
  const int64_t card = total / 2, other = total / 4, cash = total - card - other;
  r.Pay({1, card, "Банковская карта", " Id=\"1\""});
  r.Pay({2, other, "Подарочный сертификат", " Id=\"2\""});
  r.Pay({0, cash, "Наличные", " Id=\"3\""});
  return r.Xml();
}

// Driver parameters for an instance on the simulator's device.
inline std::string RigParams(const std::string& device, int baud, int logLevel, const std::string& logsFolder) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DriverParameters ProtocolVersion=\"32\">\n"
         "  <Parameter Name=\"PortPath\" StringValue=\"" +
         device +
         "\"/>\n"
         "  <Parameter Name=\"BaudRate\" IntegerValue=\"" +
         std::to_string(baud ? baud : 57600) +
         "\"/>\n"
         "  <Parameter Name=\"LogLevel\" IntegerValue=\"" +
         std::to_string(logLevel) +
         "\"/>\n"
         "  <Parameter Name=\"LogsFolderPath\" StringValue=\"" +
         logsFolder +
         "\"/>\n"
         "</DriverParameters>\n";
}

// One simulator and one driver instance on it.
class TReceiptRig {
 public:
  // `paceInput`: the line also takes its time to carry each request in, so
  // the driver's own work overlaps line time as on a real line.
  TReceiptRig(int32_t number, int baud, int logLevel, const std::string& logsFolder, bool paceInput = false)
      : number_(number) {
    XeloRegisterProtoClass();
    sim::TConfig config;
    config.Register.ShiftOpen = true;
    config.Register.ShiftNumber = 1;
    config.Register.ShiftOpenedAt = time(nullptr);  // a shift of today, not one over 24 hours old
    config.LineBaud = baud;
    config.PaceInput = paceInput;
    config.JournalLimit = 64;
    config.TapeLimit = 256;
    sim_ = std::make_unique<sim::TSimulator>(config);
    if (!sim_->Start(&error_)) return;
    const std::string params = RigParams(sim_->DevicePath(), baud, logLevel, logsFolder);
    const int32_t code = XeloInitXML(number_, params.c_str(), nullptr, nullptr, nullptr);
    started_ = true;
    if (code != 0) error_ = "XeloInitXML returned " + std::to_string(code) + ": " + LastMessage();
  }
  ~TReceiptRig() {
    if (started_) XeloDone(number_);
    if (sim_) sim_->Stop();
  }
  TReceiptRig(const TReceiptRig&) = delete;
  TReceiptRig& operator=(const TReceiptRig&) = delete;

  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  sim::TSimulator& Sim() { return *sim_; }

  // Prints one document; false (and Error()) when the driver refuses it.
  bool Print(const std::string& doc) {
    XeloStatus status;
    std::memset(&status, 0, sizeof status);
    status.Size = kXeloStatusSize;
    int32_t filled = 0;
    const int32_t code = XeloFiscalDocument(number_, doc.c_str(), &status, &filled);
    if (code != 0) error_ = "XeloFiscalDocument returned " + std::to_string(code) + ": " + LastMessage();
    return code == 0;
  }

  std::string LastMessage() const {
    XeloLogicError e;
    std::memset(&e, 0, sizeof e);
    e.Size = sizeof e;
    XeloGetLastLogicError(number_, &e);
    return std::string(reinterpret_cast<const char*>(e.TextUtf8 + 1), e.TextUtf8[0]);
  }

 private:
  int32_t number_;
  bool started_ = false;
  std::string error_;
  std::unique_ptr<sim::TSimulator> sim_;
};

}  // namespace bench
