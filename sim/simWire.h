// The register's side of the packet link: collects request frames byte by
// byte, checks them, and builds answer frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

constexpr uint8_t kStx = 0x02, kEtx = 0x03, kEnq = 0x05, kAck = 0x06, kFs = 0x1C;

// A complete request frame as received.
struct TRequest {
  std::string Raw;                  // STX through the two checksum characters
  std::string Password;             // four password characters
  uint8_t PacketId = 0;             // packet id byte
  std::string CommandText;          // the two command characters as received
  int Command = -1;                 // command code, -1 when the characters are not hexadecimal
  std::vector<std::string> Fields;  // fields split at FS
  bool ChecksumOk = false;          // the checksum matches
};

// What a received byte completed.
enum class TWireEvent { None, Enq, Frame, Dropped };

// Collects request frames; knows nothing of their meaning.
class TFrameReader {
 public:
  explicit TFrameReader(int gapMs = 1000, size_t maxFrame = 16384);
  TWireEvent Feed(uint8_t byte, int64_t nowMs);  // one byte from the line
  TRequest Take();                               // the frame completed by the last Feed
  void Reset();                                  // forget a partial frame
  bool InFrame() const;                          // inside a frame

 private:
  enum class TState { Idle, Body, Sum1, Sum2 };
  TState State = TState::Idle;
  std::string Raw;
  TRequest Done;
  int64_t LastByteMs = 0;
  int GapMs;
  size_t MaxFrame;
  void Finish();
};

std::string Hex2(uint8_t value);                                  // two uppercase hexadecimal digits
uint8_t XorOf(const std::string& bytes, size_t from, size_t to);  // XOR of bytes[from, to)
std::string BuildAnswer(uint8_t packetId, const std::string& commandText, uint8_t error,
                        const std::vector<std::string>& fields);  // a complete answer frame
std::string WithBadChecksum(std::string frame);                   // the same frame with its checksum inverted
std::string WithPacketId(std::string frame, uint8_t id);  // the same answer for another packet id, checksum fixed

}  // namespace sim
