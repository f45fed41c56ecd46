// The register's end of the line: a pseudo-terminal pair in raw mode, or a
// TCP listener with the one client it serves; the user's symbolic link to
// the device; bytes sent at a line speed.
//
// Only the service thread (and Start / Stop while it is not running) opens,
// reads, writes and closes the line. The device path and the link are also
// read from the test thread: those two take the line's own lock.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace sim {

// Where the line is and how it listens.
struct TLineConfig {
  int TcpPort = -1;      // >= 0: TCP on this port (0 = any free one) instead of a pty
  std::string TcpHost;   // TCP: the address listened on
  std::string LinkPath;  // when set, the symbolic link placed to the device
  int ListenBaud = 0;    // hear only at this line speed; 0 = any
  long long PtyGroup = -1;  // >= 0: the terminal belongs to this group, which may read and write it
};

class TLine {
 public:
  explicit TLine(TLineConfig config);
  TLine(const TLine&) = delete;
  TLine& operator=(const TLine&) = delete;

  bool Tcp() const { return Config.TcpPort >= 0; }
  bool Open(std::string* error);       // a new pty pair, or the TCP listener (on the port bound before)
  void Close();                        // closes every descriptor of the line
  bool Present() const;                // a pty or a listener is open
  bool PlaceLink(std::string* error);  // the user's symbolic link to the current device
  void RemoveLink();                   // only a link that still points at our device goes
  std::string Device() const;          // e.g. /dev/pts/7, or tcp://HOST:PORT
  std::string Link() const;            // the link placed, empty when none

  int Fd() const { return Master; }          // polled for input; -1 while TCP has no client
  int ListenFd() const { return Listener; }  // TCP: polled for a new client; else -1
  bool Accept();                             // TCP: a new client takes the line over (true when one did)
  void DropClient();                         // TCP: the client went away
  ssize_t Read(uint8_t* bytes, size_t size);
  bool HearsLineSpeed() const;  // the client's line is at ListenBaud (or any will do)

  // Sends bytes as a line at baud would (0: at once), until stop is set.
  void Send(const std::string& bytes, int baud, const std::atomic<bool>& stop);

 private:
  TLineConfig Config;
  int Master = -1;             // the pty's master side, or the TCP client's connection (-1: none)
  int SlaveHold = -1;          // keeps the slave side alive while no client has it open
  int Listener = -1;           // TCP: the listening socket
  int BoundPort = 0;           // TCP: the port listened on (kept when the port comes back)
  mutable std::mutex NamesMu;  // guards DevicePath and LinkPlaced
  std::string DevicePath;
  std::string LinkPlaced;

  bool OpenPty(std::string* error);
  bool OpenListener(std::string* error);
  bool Fail(const std::string& what, std::string* error);  // records errno's text, closes, false
  ssize_t Write(const char* bytes, size_t count);
  void SetDevice(std::string path);
};

}  // namespace sim
