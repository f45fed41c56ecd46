// The server's configuration file (TOML): where to listen, who may call,
// where the tasks live and which registers to drive.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace srv {

// One driver parameter of a register, as the driver's parameters XML carries it.
struct TDriverParam {
  std::string Name;
  bool Integer = false;
  int64_t IntValue = 0;
  std::string TextValue;
};

// One register the server drives.
struct TRegisterConfig {
  std::string Id;                    // the name clients use in URLs and tasks
  std::string SimTape;               // a simulator's paper tape file, shown on the page; not a driver parameter
  std::vector<TDriverParam> Params;  // every other key of the register's table
};

// The warning age of the OFD queue in hours (the driver parameter
// OFDunSendWrn, 1 when the register does not set it; 0 or less: no warning).
int64_t OfdWarnHours(const TRegisterConfig& reg);

// The longest deadline a task may carry, in seconds: a week.
inline constexpr int64_t kMaxExpiresIn = 7 * 86400;

struct TConfig {
  std::string ListenHost = "127.0.0.1";
  int ListenPort = 8470;            // 0: any free port (printed at start)
  std::vector<std::string> Tokens;  // accepted bearer tokens; empty: no check (loopback only)
  std::string Database = "xelo-server.db";
  std::string Library = "libXeloViki.so";  // the driver, opened with dlopen
  std::string LogsFolder;                  // driver logs, one folder per register; empty: the driver's default
  std::string AccessLog = "-";             // "-": standard error
  size_t MaxBodyBytes = 1 << 20;           // request bodies above this get 413
  int MaxWaitSeconds = 60;                 // upper bound of ?wait=
  int HttpThreads = 32;                    // requests served at once (waiting ones included)
  int ReconnectMs = 5000;                  // pause before a register that could not be reached is tried again
  int StatusPollMs = 5000;                 // an idle register's status is asked this often
  bool MetricsOpen = false;                // /metrics without the bearer token even when tokens are set
  std::vector<std::string> HostNames;      // names the server answers to besides its listen address
  int MaxConnections = 512;                // connections held at once; the longest idle one gives way
  int RequestTimeoutSeconds = 10;          // a request's head and body must arrive within this
  int KeepAliveSeconds = 5;                // an idle connection is closed after this
  int RetentionDays = 90;                  // finished tasks are removed this many days after their end; 0 keeps all
  // Default deadlines in seconds by task kind (srv::DeadlineKind: receipt,
  // report, fiscal, unfiscal, ...); a kind not listed has none.
  std::map<std::string, int64_t> ExpiresIn;
  std::vector<TRegisterConfig> Registers;

  // Browser point-of-sale and pushed events.
  std::vector<std::string> CorsOrigins;  // exact origins ("http://127.0.0.1:8080") whose pages may call the API
  int EventHeartbeatSeconds = 15;        // a comment on an idle event stream this often
  int EventStreams =
      8;  // event streams open at once; each holds one of http_threads (default: a quarter of them, at most 16)
};

// Reads the file; on failure returns nothing and sets error to a message
// naming the file and the problem.
std::optional<TConfig> LoadConfig(const std::string& path, std::string& error);

// The top-level settings the file may hold ("register" for the register tables).
const std::vector<std::string>& SettingNames();

// True when text is an origin as a browser sends it: scheme://host[:port]
// with the scheme http or https, lower case, no path and no final slash.
bool ValidOrigin(const std::string& text);

// True when host is a loopback address (127.0.0.0/8, ::1, "localhost").
bool IsLoopback(const std::string& host);

// A register id: 1 to 64 characters of letters, digits, '-', '_' and '.'.
bool ValidRegisterId(const std::string& id);

// The driver parameters XML for a register; logsFolder, when not empty,
// becomes LogsFolderPath unless the register sets one itself.
std::string DriverParamsXml(const TRegisterConfig& reg, const std::string& logsFolder);

}  // namespace srv
