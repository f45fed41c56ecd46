#pragma once
// Pieces the link tests share: a pseudo-terminal pair, a scripted register on
// its master side, answer frames built independently of the link's own
// framing code, and a log whose lines can be read back.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestParams.h"
#include "common/uLog.h"
#include "device/uLowLvl.h"
#include "support/Files.h"

namespace linktest {

constexpr char kSTX = 0x02, kETX = 0x03, kENQ = 0x05, kACK = 0x06, kFS = 0x1C;

// XOR of the bytes as two hex characters (uppercase unless asked otherwise).
inline std::string Xor2(std::string_view bytes, bool lower = false) {
  uint8_t x = 0;
  for (char c : bytes) x ^= static_cast<uint8_t>(c);
  char buf[3];
  std::snprintf(buf, sizeof buf, lower ? "%02x" : "%02X", x);
  return buf;
}

// An answer frame: STX, id, command, error digits, data, ETX, checksum.
inline std::string Answer(uint8_t id, std::string_view command, std::string_view error, std::string_view data) {
  std::string body;
  body += static_cast<char>(id);
  body += command;
  body += error;
  body += data;
  body += kETX;
  return std::string(1, kSTX) + body + Xor2(body);
}

// Packet id of a request frame (after STX and the 4-byte password).
inline uint8_t RequestId(const std::string& frame) { return frame.size() > 5 ? static_cast<uint8_t>(frame[5]) : 0; }
// Command code characters of a request frame.
inline std::string RequestCode(const std::string& frame) { return frame.size() > 7 ? frame.substr(6, 2) : ""; }
// Fields of a request frame (between the code and ETX).
inline std::string RequestFields(const std::string& frame) {
  return frame.size() >= 11 ? frame.substr(8, frame.size() - 11) : "";
}

// A pseudo-terminal pair; the link opens the slave by its path.
class TPty {
 public:
  TPty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      const char* name = ptsname(master_);
      if (name) slavePath_ = name;
    }
  }
  ~TPty() { Close(); }
  void Close() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  int Master() const { return master_; }
  const std::string& SlavePath() const { return slavePath_; }

 private:
  int master_ = -1;
  std::string slavePath_;
};

// The register's side: a script run on its own thread over the pty master.
class TPeer {
 public:
  explicit TPeer(int fd) : fd_(fd) {}
  ~TPeer() { Join(); }

  void Start(std::function<void(TPeer&)> script) {
    thread_ = std::thread([this, script] { script(*this); });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  // The next request frame (STX .. checksum) or a lone ENQ; other bytes are
  // skipped. "" when nothing complete came within the time-out.
  std::string ReadRequest(int timeoutMs = 2000) {
    std::string unit;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int afterEtx = -1;
    for (;;) {
      char c;
      if (!ReadByte(c, deadline)) return std::string();
      if (unit.empty()) {
        if (c == kENQ) {
          Units.push_back(std::string(1, kENQ));
          return Units.back();
        }
        if (c != kSTX) continue;
        unit += c;
        continue;
      }
      unit += c;
      if (afterEtx >= 0) {
        if (++afterEtx == 2) {
          Units.push_back(unit);
          return unit;
        }
      } else if (c == kETX) {
        afterEtx = 0;
      }
    }
  }
  // The next request frame; an ENQ before it (the link grew impatient on a
  // loaded machine) is answered with ACK, as a busy register would.
  std::string ReadFrame(int timeoutMs = 2000) {
    for (;;) {
      std::string u = ReadRequest(timeoutMs);
      if (u.empty() || u[0] == kSTX) return u;
      Write(std::string(1, kACK));
    }
  }
  void Write(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  // Reads and drops everything until the line is quiet for `quietMs`.
  void Drain(int quietMs) {
    for (;;) {
      std::string u = ReadRequest(quietMs);
      if (u.empty()) return;
    }
  }

  std::vector<std::string> Frames() const {
    std::vector<std::string> out;
    for (const auto& u : Units)
      if (u[0] == kSTX) out.push_back(u);
    return out;
  }
  int Enqs() const {
    int n = 0;
    for (const auto& u : Units) n += u == std::string(1, kENQ);
    return n;
  }

  std::vector<std::string> Units;  // everything read, in order; read after Join()

 private:
  bool ReadByte(char& c, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(left));
      if (r <= 0) {
        if (r < 0 && errno == EINTR) continue;
        return false;
      }
      const ssize_t n = ::read(fd_, &c, 1);
      if (n == 1) return true;
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // The slave side is not open (yet, or any more): wait a little.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  int fd_;
  std::thread thread_;
};

// A log in a folder of its own whose text can be read after it is closed.
class TLogCapture {
 public:
  explicit TLogCapture(int level) {
    log_ = std::make_unique<TLog>(-1, folder_.Path(), 3, 10 * 1024 * 1024, level);
    log_->EndInitBlock();
  }
  ~TLogCapture() { log_.reset(); }
  TLog& Log() { return *log_; }
  // Closes the log (flushing it) and returns the text of every file it wrote.
  std::string Text() {
    if (log_) log_.reset();
    if (text_.empty()) {
      std::error_code ec;
      for (const auto& e : std::filesystem::recursive_directory_iterator(folder_.Dir(), ec)) {
        if (!e.is_regular_file()) continue;
        std::ifstream f(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        text_ += ss.str();
      }
    }
    return text_;
  }

 private:
  support::TTempDir folder_{"xelo_link"};
  std::unique_ptr<TLog> log_;
  std::string text_;
};

// The link's own tests run every attempt of the link's default count: they
// check the frames, ENQs and "Trying #n" lines a silent or failing register
// really costs.
inline TLinkTimeouts LinkTestTimeouts() {
  TLinkTimeouts t = ShortLinkTimeouts();
  t.Attempts = TLinkTimeouts().Attempts;
  return t;
}

// A link on a fresh pseudo-terminal with its scripted register and its log;
// torn down link first, so the log outlives every line the link writes.
struct TRig {
  TPty pty;
  TPeer peer{pty.Master()};
  std::unique_ptr<TLogCapture> capture;
  std::unique_ptr<TLowLvl> link;

  ~TRig() { link.reset(); }
  TLowLvl& Link(int level = 3, const TLinkTimeouts& timeouts = LinkTestTimeouts()) {
    capture = std::make_unique<TLogCapture>(level);
    TXeloresult created;
    link = std::make_unique<TLowLvl>(1, created, capture->Log(), 57600, "KMVD", pty.SlavePath(), timeouts);
    return *link;
  }
  // Waits for the script, closes link and log; returns the log text.
  std::string LogText() {
    peer.Join();
    link.reset();
    return capture->Text();
  }
};

}  // namespace linktest
