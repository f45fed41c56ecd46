#pragma once
// Finding the register: the serial devices of this machine and who may open
// them, and a probe that asks each of them, at every line speed of the
// family, whether a register answers.
#include <functional>
#include <string>
#include <vector>

#include "hostkit/hkDriver.h"

namespace host {

// One device a register can be on.
struct TPortEntry {
  std::string Path;    // as found: <root>/serial/by-id/..., <root>/ttyACM0, ...
  std::string Kind;    // "by-id", "ttyACM", "ttyUSB", "ttyS", or "named" (given by the user)
  std::string Target;  // the device a link leads to, empty when Path is no link
  std::string Mode;    // "crw-rw----" of the device itself
  std::string Owner;
  std::string Group;
  bool MayOpen = false;  // this user may open it for reading and writing
  std::string Why;       // why not, or a remark ("no UART behind it")
};

// The devices under `root` (normally /dev): the by-id links of
// serial/by-id, then ttyACM*, ttyUSB* and ttyS* in name order.
std::vector<TPortEntry> ListPorts(const std::string& root);

// Line speeds the register family works at, fastest first.
const std::vector<int>& FamilySpeeds();

struct TProbeSettings {
  std::vector<int> Speeds;  // tried in this order
  int SilenceMs = 1500;     // a speed without a single answer by then is given up
  int AnswerMs = 30000;     // once something answered, the identification may take this long
};

struct TProbeResult {
  std::string Port;
  bool Skipped = false;  // nothing was sent: not a serial device, or it cannot be opened
  std::string Why;       // why it was skipped
  bool Found = false;
  int Speed = 0;  // the speed it answered at
  std::string Model, Serial, Fn;
  std::vector<std::string> Tried;  // "115200: no answer within 1.5 s", one per speed tried
};

// Whether `path` may be probed: a terminal (serial port, USB serial, pty)
// that opens; false with the reason otherwise. Nothing is written to it.
bool IsSerialDevice(const std::string& path, std::string& why);

// Asks `port` at each speed through the driver (a private instance in a
// child process, so that a silent speed can be abandoned after a short
// time); stops at the first speed a register answers at.
// `tried` hears each speed's outcome as it comes (a silent port takes a
// while).
TProbeResult ProbePort(const hostkit::TDriver& driver, const std::string& port, const TProbeSettings& settings,
                       const std::function<void(const std::string&)>& tried = nullptr);

// What to probe: every by-id link and every ttyACM/ttyUSB device under
// `root` not reached through one of them, then the ports named by the user.
std::vector<std::string> ProbeTargets(const std::vector<TPortEntry>& listed, const std::vector<std::string>& named);

}  // namespace host
