#include "sim/simWire.h"

namespace sim {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Body layout after STX: password (4), packet id (1), command (2), fields, ETX.
constexpr size_t kHeaderLen = 7;

}  // namespace

std::string Hex2(uint8_t value) {
  static const char digits[] = "0123456789ABCDEF";
  return std::string{digits[value >> 4], digits[value & 15]};
}

uint8_t XorOf(const std::string& bytes, size_t from, size_t to) {
  uint8_t x = 0;
  // The second bound keeps a too large end index from reading past the string.
  for (size_t i = from; i < to && i < bytes.size(); ++i) x ^= static_cast<uint8_t>(bytes[i]);
  return x;
}

TFrameReader::TFrameReader(int gapMs, size_t maxFrame) : GapMs(gapMs), MaxFrame(maxFrame) {}

bool TFrameReader::InFrame() const { return State != TState::Idle; }

void TFrameReader::Reset() {
  State = TState::Idle;
  Raw.clear();
}

TWireEvent TFrameReader::Feed(uint8_t byte, int64_t nowMs) {
  TWireEvent dropped = TWireEvent::None;
  if (State != TState::Idle && GapMs > 0 && nowMs - LastByteMs > GapMs) {
    Reset();  // the sender stopped mid-frame; a real register times the frame out
    dropped = TWireEvent::Dropped;
  }
  LastByteMs = nowMs;
  switch (State) {
    case TState::Idle:
      if (byte == kEnq) return TWireEvent::Enq;
      if (byte == kStx) {
        Raw.assign(1, char(kStx));
        State = TState::Body;
      }
      return dropped;  // anything else between frames is line noise
    case TState::Body:
      if (byte == kStx) {  // a new frame restarts reading
        Raw.assign(1, char(kStx));
        return TWireEvent::Dropped;
      }
      Raw += char(byte);
      if (byte == kEtx && Raw.size() > kHeaderLen + 1)
        State = TState::Sum1;
      else if (Raw.size() > MaxFrame) {
        Reset();
        return TWireEvent::Dropped;
      }
      return dropped;
    case TState::Sum1:
      Raw += char(byte);
      State = TState::Sum2;
      return dropped;
    case TState::Sum2:
      Raw += char(byte);
      Finish();
      State = TState::Idle;
      return TWireEvent::Frame;
  }
  return dropped;
}

void TFrameReader::Finish() {
  TRequest r;
  r.Raw = Raw;
  // ETX is followed by exactly two checksum characters. In the shortest frame, 11 bytes, etx is 8
  // and the data is empty.
  size_t etx = Raw.size() - 3;
  r.Password = Raw.substr(1, 4);
  r.PacketId = static_cast<uint8_t>(Raw[5]);
  r.CommandText = Raw.substr(6, 2);
  int hi = HexDigit(Raw[6]), lo = HexDigit(Raw[7]);
  r.Command = (hi < 0 || lo < 0) ? -1 : hi * 16 + lo;
  std::string data = Raw.substr(8, etx - 8);
  size_t start = 0;
  // FS terminates a field: "A", FS, FS, "B" gives "A", "" and "B", while an FS at the very end
  // adds no empty field.
  while (start < data.size()) {
    size_t fs = data.find(char(kFs), start);
    if (fs == std::string::npos) {
      r.Fields.push_back(data.substr(start));  // a last field without FS still counts
      break;
    }
    r.Fields.push_back(data.substr(start, fs - start));
    start = fs + 1;
  }
  int s1 = HexDigit(Raw[etx + 1]), s2 = HexDigit(Raw[etx + 2]);
  r.ChecksumOk = s1 >= 0 && s2 >= 0 && uint8_t(s1 * 16 + s2) == XorOf(Raw, 1, etx + 1);
  Done = std::move(r);
  Raw.clear();
}

// Moves the request out, so call it once for each Frame event.
TRequest TFrameReader::Take() { return std::move(Done); }

std::string BuildAnswer(uint8_t packetId, const std::string& commandText, uint8_t error,
                        const std::vector<std::string>& fields) {
  std::string f;
  f += char(kStx);
  f += char(packetId);
  f += commandText;
  f += Hex2(error);
  // The last field gets its FS too, and an empty field still sends one, which keeps later fields
  // in position.
  for (const auto& field : fields) {
    f += field;
    f += char(kFs);
  }
  f += char(kEtx);
  // The sum is computed before it is appended, so it does not include itself.
  f += Hex2(XorOf(f, 1, f.size()));
  return f;
}

std::string WithBadChecksum(std::string frame) {
  if (frame.size() < 3) return frame;
  uint8_t good = XorOf(frame, 1, frame.size() - 2);
  // Flipping all bits guarantees a mismatch: 3A becomes C5.
  std::string bad = Hex2(uint8_t(good ^ 0xFF));
  frame.replace(frame.size() - 2, 2, bad);
  return frame;
}

std::string WithPacketId(std::string frame, uint8_t id) {
  if (frame.size() < 4) return frame;
  // The id must be replaced before the XOR, which covers it. Index 1 holds the id in answers only;
  // in requests the password starts there.
  frame[1] = char(id);
  frame.replace(frame.size() - 2, 2, Hex2(XorOf(frame, 1, frame.size() - 2)));
  return frame;
}

}  // namespace sim
