// A minimal host for the simulator's tests: frames requests and reads answers
// on its own, so the simulator is checked against an independent reading of
// the packet link.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace simtest {

struct TAnswer {
  bool Received = false;            // a complete frame arrived
  bool ChecksumOk = false;          // its checksum matched
  uint8_t Id = 0;                   // packet id
  std::string Command;              // two command characters
  int Error = -1;                   // error code
  std::vector<std::string> Fields;  // answer fields
  std::string Stray;                // bytes before STX
  std::string Raw;                  // STX through checksum
  std::string Field(size_t n) const { return n >= 1 && n <= Fields.size() ? Fields[n - 1] : std::string(); }
  long long Int(size_t n) const { return std::stoll(Field(n)); }
};

class TClient {
 public:
  explicit TClient(const std::string& device, std::string password = "KMVD") : Password(std::move(password)) {
    Fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (Fd >= 0) {
      termios t{};
      tcgetattr(Fd, &t);
      cfmakeraw(&t);
      tcsetattr(Fd, TCSANOW, &t);
    }
  }
  ~TClient() {
    if (Fd >= 0) close(Fd);
  }
  bool Ok() const { return Fd >= 0; }

  static std::string Hex2(uint8_t v) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", v);
    return b;
  }

  // STX, password, id, code as two hex characters, fields each with FS, ETX, XOR checksum as hex.
  std::string Frame(uint8_t id, uint8_t command, const std::vector<std::string>& fields) const {
    std::string body = Password + char(id) + Hex2(command);
    for (const auto& f : fields) body += f + '\x1C';
    body += '\x03';
    uint8_t x = 0;
    for (const char c : body) x ^= static_cast<uint8_t>(c);
    return '\x02' + body + Hex2(x);
  }

  void Write(const std::string& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(Fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += size_t(n);
    }
  }

  // Reads bytes until the time-out passes without a byte.
  std::string ReadFor(int quietMs) const {
    std::string out;
    for (;;) {
      pollfd p{Fd, POLLIN, 0};
      if (poll(&p, 1, quietMs) <= 0) return out;
      char buf[256];
      ssize_t n = read(Fd, buf, sizeof buf);
      if (n <= 0) return out;
      out.append(buf, size_t(n));
    }
  }

  // Reads until `count` bytes came or quietMs passed without one; `at` gets
  // the moment each byte was read.
  std::string ReadTimed(size_t count, int quietMs, std::vector<std::chrono::steady_clock::time_point>& at) const {
    std::string out;
    while (out.size() < count) {
      pollfd p{Fd, POLLIN, 0};
      if (poll(&p, 1, quietMs) <= 0) break;
      char buf[256];
      ssize_t n = read(Fd, buf, std::min(sizeof buf, count - out.size()));
      if (n <= 0) break;
      out.append(buf, size_t(n));
      at.insert(at.end(), size_t(n), std::chrono::steady_clock::now());
    }
    return out;
  }

  // Reads one answer frame; firstMs bounds the wait for its start.
  TAnswer ReadAnswer(int firstMs = 2000) const {
    TAnswer a;
    std::string body;
    bool inFrame = false;
    int sumLeft = -1;
    int wait = firstMs;
    for (;;) {
      pollfd p{Fd, POLLIN, 0};
      if (poll(&p, 1, wait) <= 0) return a;
      unsigned char c;
      if (read(Fd, &c, 1) != 1) return a;
      wait = 500;
      if (!inFrame) {
        if (c == 0x02) {
          inFrame = true;
          a.Raw = "\x02";
        } else {
          a.Stray += char(c);
        }
        continue;
      }
      a.Raw += char(c);
      if (sumLeft > 0) {
        if (--sumLeft == 0) break;
        continue;
      }
      body += char(c);
      if (c == 0x03 && body.size() >= 6) sumLeft = 2;
    }
    a.Received = true;
    uint8_t x = 0;
    for (const char c : body) x ^= static_cast<uint8_t>(c);
    a.ChecksumOk = a.Raw.substr(a.Raw.size() - 2) == Hex2(x);
    a.Id = uint8_t(body[0]);
    a.Command = body.substr(1, 2);
    a.Error = std::stoi(body.substr(3, 2), nullptr, 16);
    std::string data = body.substr(5, body.size() - 6);
    size_t start = 0, fs;
    while ((fs = data.find('\x1C', start)) != std::string::npos) {
      a.Fields.push_back(data.substr(start, fs - start));
      start = fs + 1;
    }
    return a;
  }

  // One request with a fresh packet id, and its answer.
  TAnswer Call(uint8_t command, const std::vector<std::string>& fields = {}) {
    Id = Id >= 0xF0 ? 0x20 : uint8_t(Id + 1);
    Write(Frame(Id, command, fields));
    return ReadAnswer();
  }

  uint8_t LastId() const { return Id; }

  // The usual preparation: begin work with the register's own clock and open the shift.
  void BeginWorkNow() {
    time_t now = time(nullptr);
    tm l{};
    localtime_r(&now, &l);
    char d[40], t[40];
    std::snprintf(d, sizeof d, "%02d%02d%02d", l.tm_mday, l.tm_mon + 1, l.tm_year % 100);
    std::snprintf(t, sizeof t, "%02d%02d%02d", l.tm_hour, l.tm_min, l.tm_sec);
    Call(0x10, {d, t});
  }

 private:
  int Fd = -1;
  std::string Password;
  uint8_t Id = 0x20;
};

}  // namespace simtest
