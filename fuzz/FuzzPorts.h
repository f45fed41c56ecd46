#pragma once
// In-memory transports for the packet link, shared by the fuzz targets and
// the reliability tests: one that replays a fixed byte stream as the
// register's answers, and one that plays a register accepting every request.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "device/uLowLvl.h"

namespace xfuzz {

// Two uppercase hex characters of the XOR of the bytes; written here, apart
// from the link's own framing, so a framing mistake cannot hide behind it.
inline std::string XorHex(std::string_view bytes) {
  uint8_t x = 0;
  for (char c : bytes) x ^= static_cast<uint8_t>(c);
  static const char* digits = "0123456789ABCDEF";
  return std::string{digits[x >> 4], digits[x & 15]};
}

// An answer frame: STX, packet id, the two command characters, the error
// code as two hex digits, the data, ETX and the checksum.
inline std::string AnswerFrame(uint8_t id, std::string_view code, uint8_t error, std::string_view data) {
  static const char* digits = "0123456789ABCDEF";
  std::string body(1, static_cast<char>(id));
  body += code;
  body += digits[error >> 4];
  body += digits[error & 15];
  body += data;
  body += '\x03';
  return '\x02' + body + XorHex(body);
}

// Replays a fixed byte stream as everything the register ever sends; the
// stream running dry is a plain time-out (returned at once, so a fuzz run
// never sleeps). Clear does not discard: the stream is the whole line.
class TReplayPort : public TLinkPort {
 public:
  explicit TReplayPort(std::string incoming) : incoming_(std::move(incoming)) {}
  bool Clear() override { return Ok(); }
  bool Send(std::string_view bytes, int) override {
    sent_ += bytes;
    return Ok();
  }
  bool RecvByte(uint8_t& byte, int) override {
    if (pos_ >= incoming_.size()) {
      error_ = "Timeout";
      return false;
    }
    byte = static_cast<uint8_t>(incoming_[pos_++]);
    return Ok();
  }
  const std::string& LastError() const override { return error_; }
  const std::string& Sent() const { return sent_; }
  size_t Consumed() const { return pos_; }

 private:
  bool Ok() {
    error_.clear();
    return true;
  }
  std::string incoming_;
  size_t pos_ = 0;
  std::string sent_;
  std::string error_;
};

// A register that accepts every request: each complete frame gets an answer
// with error 0 and `FieldCount` fields "0" (work begun, no document open, no
// OFD backlog, every counter 0), an ENQ gets ACK when no answer is waiting.
class TAcceptingPort : public TLinkPort {
 public:
  int FieldCount = 16;
  int Requests = 0;  // complete frames answered

  bool Clear() override {
    out_.clear();
    return Ok();
  }
  bool Send(std::string_view bytes, int) override {
    for (char c : bytes) Feed(static_cast<uint8_t>(c));
    return Ok();
  }
  bool RecvByte(uint8_t& byte, int) override {
    if (out_.empty()) {
      error_ = "Timeout";
      return false;
    }
    byte = static_cast<uint8_t>(out_.front());
    out_.pop_front();
    return Ok();
  }
  const std::string& LastError() const override { return error_; }

 private:
  bool Ok() {
    error_.clear();
    return true;
  }
  void Feed(uint8_t b) {
    if (frame_.empty()) {
      if (b == 0x05) {
        if (out_.empty()) out_.push_back('\x06');
        return;
      }
      if (b != 0x02) return;
    }
    frame_ += static_cast<char>(b);
    if (afterEtx_ >= 0) {
      if (++afterEtx_ == 2) Answer();
    } else if (b == 0x03 && frame_.size() >= 9) {
      afterEtx_ = 0;
    }
  }
  void Answer() {
    // STX, 4 password bytes, id, 2 code characters, fields, ETX, checksum.
    const uint8_t id = static_cast<uint8_t>(frame_[5]);
    std::string data;
    for (int i = 0; i < FieldCount; ++i) data += "0\x1C";
    const std::string answer = AnswerFrame(id, frame_.substr(6, 2), 0, data);
    out_.insert(out_.end(), answer.begin(), answer.end());
    ++Requests;
    frame_.clear();
    afterEtx_ = -1;
  }

  std::string frame_;
  int afterEtx_ = -1;
  std::deque<char> out_;
  std::string error_;
};

}  // namespace xfuzz
