// CPU time of the packet link per request/answer pair: building the fields,
// framing, writing the log lines, checking the answer byte by byte, its
// checksum, and reading answer fields. The register is an in-memory peer, so
// no time is spent waiting on a line.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>

#include "common/uLog.h"
#include "device/uLowLvl.h"
#include "tests/support/Files.h"

namespace {

// Answers every request frame at once with the same data.
class TLoopbackPort : public TLinkPort {
 public:
  explicit TLoopbackPort(std::string data) : data_(std::move(data)) {}
  bool Clear() override { return true; }
  bool Send(std::string_view bytes, int) override {
    // Anything too short or not starting with 0x02 is accepted but gets no answer; the length
    // check also keeps the fixed offsets below in range.
    if (bytes.size() < 11 || bytes[0] != 0x02) return true;
    std::string body;
    body += bytes[5];            // packet id
    body += bytes.substr(6, 2);  // command code
    body += "00";
    body += data_;
    body += '\x03';
    // The checksum is the XOR of everything after 0x02, with the closing 0x03 included, sent as
    // two hex digits. Bytes 30 30 31 30 30 03 give "32".
    uint8_t x = 0;
    for (char c : body) x ^= static_cast<uint8_t>(c);
    char crc[3];
    std::snprintf(crc, sizeof crc, "%02X", x);
    pending_ += '\x02';
    pending_ += body;
    pending_ += crc;
    return true;
  }
  bool RecvByte(uint8_t& b, int) override {
    // Running dry fails at once, whatever timeout was asked for. The buffer and pos_ are reset
    // together, or the next answer would be read from a stale offset.
    if (pos_ >= pending_.size()) {
      pending_.clear();
      pos_ = 0;
      error_ = "Timeout";
      return false;
    }
    b = static_cast<uint8_t>(pending_[pos_++]);
    error_.clear();
    return true;
  }
  const std::string& LastError() const override { return error_; }

 private:
  std::string data_;
  std::string pending_;
  size_t pos_ = 0;
  std::string error_;
};

struct TBenchRig {
  explicit TBenchRig(const std::string& answer, int level) {
    log = std::make_unique<TLog>(-1, folder.Path(), 3, 1 << 30, level);
    log->EndInitBlock();
    link = std::make_unique<TLowLvl>(std::make_unique<TLoopbackPort>(answer), *log);
  }
  // The link goes before the log it was built on; the folder, declared first, is destroyed after
  // both.
  ~TBenchRig() {
    link.reset();
    log.reset();
  }
  support::TTempDir folder{"xelo_bench"};  // removed last, after the log that writes into it
  std::unique_ptr<TLog> log;
  std::unique_ptr<TLowLvl> link;
};

void BM_StatusWithoutFields(benchmark::State& state) {
  // The literal is split because a hex escape takes every hex digit after it: "\x1C" followed
  // directly by 0 would be read as \x1C0.
  TBenchRig rig(std::string("0\x1C"
                            "0\x1C"
                            "4\x1C"),
                static_cast<int>(state.range(0)));
  TXeloresult r;
  int64_t flags = 0;
  for (auto _ : state) {
    const TAnswer answer = rig.link->Execute(rig.link->Request(TCommand::GetStatusFlags), r);
    if (!answer || !answer.GetInt(2, flags, r)) state.SkipWithError("exchange failed");
    benchmark::DoNotOptimize(flags);
  }
}
// The argument is the log level, so the two rows differ in nothing but logging.
BENCHMARK(BM_StatusWithoutFields)->Arg(3)->Arg(4);

// The answer carries no data, which leaves the cost mostly on the request side.
void BM_AddItemWithFields(benchmark::State& state) {
  TBenchRig rig(std::string(), static_cast<int>(state.range(0)));
  TXeloresult r;
  TItemFieldValues item;
  item.Quantity = 1500;
  for (auto _ : state) {
    // The request is built anew in each iteration, so encoding its fields is part of the measured
    // time.
    TRequest request = rig.link->Request(TCommand::AddItem);
    request.AddStr("Молоко пастеризованное 3,2% 1 л", "Название товара", 224)
        .AddStr("4601234567890", "Артикул", 18)
        .AddQuantity(item)
        .AddAmount(8990, "Цена")
        .AddInt(1, "Номер ставки налога")
        .AddInt(0, "Номер позиции")
        .AddInt(1, "Номер секции")
        .AddItemSubject(item, true)
        .AddPaymentMethod(item);
    if (!rig.link->Execute(request, r)) state.SkipWithError("exchange failed");
  }
}
BENCHMARK(BM_AddItemWithFields)->Arg(3)->Arg(4);

// Sixteen fields of 10 bytes make 160 bytes of data and, with framing, id, command, "00" and
// checksum, a 169-byte answer.
void BM_LongAnswerParsed(benchmark::State& state) {
  std::string data;
  for (int i = 0; i < 16; ++i) data += "123456.78\x1C";
  TBenchRig rig(data, 3);
  TXeloresult r;
  for (auto _ : state) {
    const TAnswer answer = rig.link->Execute(rig.link->Request(TCommand::GetShiftData).AddShiftCounterRequest(2), r);
    if (!answer) state.SkipWithError("exchange failed");
    int64_t sum = 0, v = 0;
    for (int n = 1; n <= 16; ++n)
      if (answer.GetAmount(n, v, r)) sum += v;
    // Using the sum keeps the compiler from dropping the field reads as dead code.
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_LongAnswerParsed);

}  // namespace

BENCHMARK_MAIN();
