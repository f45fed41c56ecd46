/*
 * Turns the server's TOML file into a checked TConfig or one error message, and builds the
 * parameters XML for the driver. LoadConfig first refuses unknown top-level keys, then runs the
 * Read functions over one TConfig, whose defaults stand for settings the file omits. Their order
 * matters: the token rule needs the listen host, and the event stream limit needs the thread
 * count. Registers come last, checked against rules drawn from the compiled-in driver schema and
 * then against each other's ports. Most checks throw and ParseListen returns false; either way
 * LoadConfig returns nothing rather than a half-read configuration.
 */
#include "srvConfig.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <pugixml.hpp>
#include <set>
#include <stdexcept>
#include <toml.hpp>

#include "hostkit/hkRecords.h"
#include "xeloDeviceConfigXsd.h"

namespace srv {
namespace {

using hostkit::XmlEscape;

// "host:port", "[v6]:port" or "host" (default port).
bool ParseListen(const std::string& text, TConfig& c, std::string& error) {
  std::string host = text, port;
  if (!text.empty() && text[0] == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos) {
      error = "listen: missing ']' in \"" + text + "\"";
      return false;
    }
    // For "[::1]:8470" the bracket closes at 4, so the host is the three characters "::1" and the
    // port starts at 6, past the colon.
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') {
        error = "listen: expected ':' after ']' in \"" + text + "\"";
        return false;
      }
      port = text.substr(close + 2);
    }
  } else if (const auto colon = text.rfind(':'); colon != std::string::npos && text.find(':') == colon) {
    // Reached only when the text has exactly one colon. A bare "::1" has more, so it stays whole
    // as the host and takes the default port.
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty()) {
    error = "listen: no host in \"" + text + "\"";
    return false;
  }
  c.ListenHost = host;
  // An empty port, as in "localhost:", leaves the default in place, while "0" is accepted and
  // stored.
  if (!port.empty()) {
    // The length and digit tests come before stoi, so it sees at most 99999 and can neither throw
    // nor overflow.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535) {
      error = "listen: bad port in \"" + text + "\"";
      return false;
    }
    c.ListenPort = std::stoi(port);
  }
  return true;
}

// Reads an optional whole number, giving the fallback unchecked when the key is absent. The range
// is tested on the full 64-bit value before the cast, so a huge number is refused rather than cut
// down to one that looks valid. Each caller's bounds must therefore fit T. A value of another TOML
// type makes toml::find throw.
template <typename T>
T IntInRange(const toml::value& root, const char* key, T fallback, int64_t lo, int64_t hi) {
  if (!root.contains(key)) return fallback;
  const int64_t v = toml::find<int64_t>(root, key);
  if (v < lo || v > hi)
    throw std::runtime_error(std::string(key) + " must be between " + std::to_string(lo) + " and " +
                             std::to_string(hi));
  return static_cast<T>(v);
}

// A driver parameter as the driver's configuration schema declares it.
struct TParamRule {
  bool Integer = false;
  std::vector<int64_t> Allowed;  // an enumeration's values; empty: any
};

// The schema's parameters, read once from the copy compiled in. The driver
// also takes LogsFolderPath, which the schema leaves out (it is the
// driver's own, not an editor's).
const std::map<std::string, TParamRule>& ParamRules() {
  // Built on the first call and shared afterwards; C++ guarantees that a local static is
  // initialised once even when threads race to it.
  static const std::map<std::string, TParamRule> rules = [] {
    std::map<std::string, TParamRule> out;
    pugi::xml_document doc;
    doc.load_string(kDeviceConfigXsd);
    std::map<std::string, TParamRule> types;
    // Named types are gathered first because the parameters below refer to them by name. Element
    // names are compared with their "xs:" prefix as plain text, since pugixml does not resolve
    // namespaces; a schema copy with another prefix would yield no rules.
    for (const auto& t : doc.document_element().children("xs:simpleType")) {
      TParamRule r;
      const auto restriction = t.child("xs:restriction");
      r.Integer = std::string(restriction.attribute("base").value()) == "xs:integer";
      for (const auto& e : restriction.children("xs:enumeration")) r.Allowed.push_back(e.attribute("value").as_llong());
      types[t.attribute("name").value()] = r;
    }
    const auto params = doc.document_element().find_node([](const pugi::xml_node& n) {
      return std::string(n.name()) == "xs:element" && std::string(n.attribute("name").value()) == "Parameters";
    });
    for (const auto& e : params.child("xs:complexType").child("xs:all").children("xs:element")) {
      const std::string type = e.attribute("type").value();
      TParamRule r;
      // A type declared in the schema brings its base and its enumeration. Any other type is a
      // built-in one: "xs:integer" means a whole number, and the rest are taken as text with no
      // list of values.
      if (types.count(type))
        r = types[type];
      else
        r.Integer = type == "xs:integer";
      out[e.attribute("name").value()] = r;
    }
    out["LogsFolderPath"] = TParamRule();
    return out;
  }();
  return rules;
}

// Shows a value as the file would hold it, 5 or "5", so that a message about a wrong type makes
// the difference visible.
std::string Quoted(const TDriverParam& p) { return p.Integer ? std::to_string(p.IntValue) : "\"" + p.TextValue + "\""; }

// Each parameter of a register's table is one the driver knows, of its type
// and, for an enumeration, one of its values.
void CheckRegisterParams(const TRegisterConfig& reg) {
  const auto& rules = ParamRules();
  const std::string who = "register \"" + reg.Id + "\": ";
  for (const auto& p : reg.Params) {
    const auto it = rules.find(p.Name);
    if (it == rules.end()) {
      std::string known;
      // The names come from the same map that made the decision, so the message follows the schema
      // when it changes.
      for (const auto& [name, rule] : rules) known += (known.empty() ? "" : ", ") + name;
      throw std::runtime_error(who + "unknown driver parameter \"" + p.Name + "\" (the driver takes " + known +
                               "; and the server's own id and SimTape)");
    }
    const TParamRule& rule = it->second;
    if (rule.Integer && !p.Integer)
      throw std::runtime_error(who + p.Name + " must be a whole number, not " + Quoted(p));
    if (!rule.Integer && p.Integer)
      throw std::runtime_error(who + p.Name + " must be a text in quotes, not " + Quoted(p));
    // Runs after the type tests, so for an integer rule IntValue is known to hold the configured
    // number. An empty list sets no limit.
    if (!rule.Allowed.empty() &&
        std::find(rule.Allowed.begin(), rule.Allowed.end(), p.IntValue) == rule.Allowed.end()) {
      std::string allowed;
      for (const int64_t v : rule.Allowed) allowed += (allowed.empty() ? "" : ", ") + std::to_string(v);
      throw std::runtime_error(who + p.Name + " " + Quoted(p) + " is not one of " + allowed);
    }
  }
}

// The device a register's table opens: PortPath, else the serial port
// COMnum names; empty when the table names none (the driver would fall back
// to the first serial port, which may be anything).
std::string RegisterPort(const TRegisterConfig& reg) {
  std::string path;
  int64_t com = -1;
  for (const auto& p : reg.Params) {
    if (p.Name == "PortPath") path = p.TextValue;
    if (p.Name == "COMnum") com = p.IntValue;
  }
  // COM ports count from 1 and ttyS devices from 0, so COMnum = 3 gives /dev/ttyS2. A COMnum below
  // 1 names no port, and a non-empty PortPath wins over any COMnum.
  if (path.empty() && com >= 1) path = "/dev/ttyS" + std::to_string(com - 1);
  if (path.empty() || path.rfind("tcp://", 0) == 0) return path;
  std::error_code ec;
  // Symbolic links are resolved so that a link to a device and the device itself compare equal in
  // ReadRegisters. The weak form also accepts a path that does not exist, such as an unplugged
  // device; on an error the path is used as written.
  const auto canonical = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : canonical.string();
}

}  // namespace

// LoadConfig refuses any top-level key not listed here before a Read function sees it, so a new
// setting needs its name in this list as well as the code that reads it.
const std::vector<std::string>& SettingNames() {
  static const std::vector<std::string> names = {"listen",
                                                 "tokens",
                                                 "host_names",
                                                 "database",
                                                 "library",
                                                 "logs",
                                                 "access_log",
                                                 "max_body_bytes",
                                                 "max_wait_seconds",
                                                 "http_threads",
                                                 "max_connections",
                                                 "request_timeout_seconds",
                                                 "keep_alive_seconds",
                                                 "reconnect_ms",
                                                 "status_poll_ms",
                                                 "metrics_open",
                                                 "expires_in",
                                                 "retention_days",
                                                 "cors_origins",
                                                 "event_heartbeat_seconds",
                                                 "event_streams",
                                                 "register"};
  return names;
}

bool ValidOrigin(const std::string& text) {
  size_t rest = 0;
  if (text.rfind("http://", 0) == 0)
    rest = 7;
  else if (text.rfind("https://", 0) == 0)
    rest = 8;
  else
    return false;
  std::string host = text.substr(rest);
  if (host.empty()) return false;
  // An IPv6 literal in brackets, then an optional port.
  size_t portAt = std::string::npos;
  if (host[0] == '[') {
    const size_t close = host.find(']');
    // The closing bracket must be at 3 or later, which asks for at least two characters inside;
    // "[::]" is the shortest that passes.
    if (close == std::string::npos || close < 3) return false;
    for (size_t i = 1; i < close; ++i)
      if (!std::isxdigit(static_cast<unsigned char>(host[i])) && host[i] != ':' && host[i] != '.') return false;
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return false;
      portAt = close + 1;
    }
  } else {
    portAt = host.find(':');
    // Without a colon portAt is npos, and substr then takes the whole host.
    const std::string name = host.substr(0, portAt);
    if (name.empty() || name.front() == '.' || name.back() == '.' || name.front() == '-') return false;
    // Only lower-case letters, digits, dots and hyphens pass, so a path, a final slash, a user
    // name or an upper-case letter fails here.
    for (const char c : name)
      if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '.' ||
            c == '-'))
        return false;
  }
  if (portAt != std::string::npos) {
    const std::string port = host.substr(portAt + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    const long n = std::stol(port);
    if (n < 1 || n > 65535) return false;
  }
  return true;
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) return (ntohl(a.s_addr) >> 24) == 127;
  return false;
}

bool ValidRegisterId(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  // The cast matters: isalnum is undefined for a negative char, which a non-ASCII byte can be.
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
  return true;
}

// Writes the parameters in the order they are held, numbers as IntegerValue and texts as
// StringValue. Names and texts are escaped, so a quote or ampersand in a setting cannot break the
// XML.
std::string DriverParamsXml(const TRegisterConfig& reg, const std::string& logsFolder) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DriverParameters ProtocolVersion=\"32\">\n";
  bool hasLogs = false;
  for (const auto& p : reg.Params) {
    if (p.Name == "LogsFolderPath") hasLogs = true;
    xml += "  <Parameter Name=\"" + XmlEscape(p.Name) + "\" " +
           (p.Integer ? "IntegerValue=\"" + std::to_string(p.IntValue) : "StringValue=\"" + XmlEscape(p.TextValue)) +
           "\"/>\n";
  }
  // Appended only when the register has no LogsFolderPath of its own, so the parameter is not
  // given twice. With logs "/var/log/xelo" and the id "till1" the driver gets
  // "/var/log/xelo/till1".
  if (!hasLogs && !logsFolder.empty())
    xml += "  <Parameter Name=\"LogsFolderPath\" StringValue=\"" + XmlEscape(logsFolder + "/" + reg.Id) + "\"/>\n";
  return xml + "</DriverParameters>\n";
}

int64_t OfdWarnHours(const TRegisterConfig& reg) {
  for (const auto& p : reg.Params)
    if (p.Name == "OFDunSendWrn") {
      if (p.Integer) return p.IntValue;
      char* end = nullptr;
      // A text counts only when the number reaches its very end: "12" gives 12, while "12h" or an
      // empty text gives the default of 1.
      const long long v = std::strtoll(p.TextValue.c_str(), &end, 10);
      return !p.TextValue.empty() && *end == '\0' ? v : 1;
    }
  return 1;
}

namespace {

// The tokens, and the rule that a server reachable from the network has one.
void ReadTokens(const toml::value& root, TConfig& c) {
  if (root.contains("tokens")) c.Tokens = toml::find<std::vector<std::string>>(root, "tokens");
  for (const auto& t : c.Tokens)
    if (t.size() < 16) throw std::runtime_error("every token needs at least 16 characters");
  // Depends on ListenHost, so the listen address has to be read before this runs. An empty token
  // list means no check of callers, which is allowed on loopback alone.
  if (!IsLoopback(c.ListenHost) && c.Tokens.empty())
    throw std::runtime_error("listen address " + c.ListenHost +
                             " is not loopback: refusing to start without an access token (tokens = [...])");
}

// The files, limits and times of the service.
void ReadService(const toml::value& root, TConfig& c) {
  // Each setting passes its current value as the fallback, so the defaults live in one place,
  // TConfig's declaration.
  c.Database = toml::find_or<std::string>(root, "database", c.Database);
  c.Library = toml::find_or<std::string>(root, "library", c.Library);
  c.LogsFolder = toml::find_or<std::string>(root, "logs", c.LogsFolder);
  c.AccessLog = toml::find_or<std::string>(root, "access_log", c.AccessLog);
  // The upper bound, 64 << 20, is 67108864 bytes, or 64 MiB.
  c.MaxBodyBytes = IntInRange<size_t>(root, "max_body_bytes", c.MaxBodyBytes, 1024, 64 << 20);
  c.MaxWaitSeconds = IntInRange<int>(root, "max_wait_seconds", c.MaxWaitSeconds, 0, 3600);
  c.HttpThreads = IntInRange<int>(root, "http_threads", c.HttpThreads, 2, 1024);
  c.ReconnectMs = IntInRange<int>(root, "reconnect_ms", c.ReconnectMs, 10, 3600000);
  c.StatusPollMs = IntInRange<int>(root, "status_poll_ms", c.StatusPollMs, 100, 3600000);
  c.MetricsOpen = toml::find_or<bool>(root, "metrics_open", c.MetricsOpen);
  if (root.contains("host_names")) c.HostNames = toml::find<std::vector<std::string>>(root, "host_names");
  // A name goes in without scheme, port or brackets, so "till.local" passes and "till.local:8470"
  // stops the start.
  for (const auto& n : c.HostNames)
    if (n.empty() || n.find_first_of(" /:@[]") != std::string::npos)
      throw std::runtime_error("host_names: \"" + n + "\" is not a host name");
  c.MaxConnections = IntInRange<int>(root, "max_connections", c.MaxConnections, 16, 100000);
  c.RequestTimeoutSeconds = IntInRange<int>(root, "request_timeout_seconds", c.RequestTimeoutSeconds, 1, 3600);
  c.KeepAliveSeconds = IntInRange<int>(root, "keep_alive_seconds", c.KeepAliveSeconds, 1, 3600);
  c.RetentionDays = IntInRange<int>(root, "retention_days", c.RetentionDays, 0, 36500);
}

// Who else's pages may call (browser point-of-sale) and the event streams.
void ReadBrowserAndEvents(const toml::value& root, TConfig& c) {
  if (root.contains("cors_origins")) c.CorsOrigins = toml::find<std::vector<std::string>>(root, "cors_origins");
  for (const auto& o : c.CorsOrigins) {
    // Both values would fail ValidOrigin as well; testing them first gives a message that tells
    // the reader to list each origin.
    if (o == "*" || o == "null")
      throw std::runtime_error("cors_origins: \"" + o + "\" is not accepted; list each origin exactly");
    if (!ValidOrigin(o))
      throw std::runtime_error("cors_origins: \"" + o.substr(0, 200) +
                               "\" is not an origin (http:// or https://, a lower-case host, an optional port,"
                               " nothing after it)");
  }
  c.EventHeartbeatSeconds = IntInRange<int>(root, "event_heartbeat_seconds", c.EventHeartbeatSeconds, 1, 3600);
  // Each stream holds a request thread while it is open, and up to half of
  // them may wait for tasks: at least one is always left to the other requests.
  const int room = c.HttpThreads - c.HttpThreads / 2 - 1;
  if (root.contains("event_streams")) {
    // The fixed range only keeps the number sane; the limit that counts is room, which depends on
    // HttpThreads and so needs ReadService to have run.
    c.EventStreams = IntInRange<int>(root, "event_streams", c.EventStreams, 0, 1023);
    if (c.EventStreams > room)
      throw std::runtime_error("event_streams (" + std::to_string(c.EventStreams) + ") must be at most " +
                               std::to_string(room) + " with http_threads = " + std::to_string(c.HttpThreads) +
                               ": each open stream holds a thread, half of them may wait for tasks, and one is"
                               " left to the other requests");
  } else {
    // With 32 threads room is 32 - 16 - 1 = 15, and the least of 16, 8 and 15 gives 8 streams.
    // With 2 threads room is 0, so no stream is allowed.
    c.EventStreams = std::min({16, c.HttpThreads / 4, room});
  }
}

// The default deadlines by task kind (DeadlineKind's keys).
void ReadDeadlines(const toml::value& root, TConfig& c) {
  if (!root.contains("expires_in")) return;
  // The error text below repeats these names by hand; a change to one needs the same change in the
  // other.
  static const std::set<std::string> kinds = {"receipt", "report", "fiscal",  "unfiscal",
                                              "program", "drawer", "display", "menu"};
  const auto& table = toml::find(root, "expires_in");
  if (!table.is_table()) throw std::runtime_error("expires_in must be a table of seconds by task kind");
  for (const auto& [key, value] : table.as_table()) {
    if (!kinds.count(key))
      throw std::runtime_error("expires_in: unknown kind \"" + key +
                               "\" (receipt, report, fiscal, unfiscal, program, drawer, display, menu)");
    // Zero is refused: to leave a kind without a deadline, omit its key. The integer test comes
    // first because as_integer is valid only on an integer.
    if (!value.is_integer() || value.as_integer() < 1 || value.as_integer() > kMaxExpiresIn)
      throw std::runtime_error("expires_in." + key + " must be a whole number of seconds from 1 to " +
                               std::to_string(kMaxExpiresIn));
    c.ExpiresIn[key] = value.as_integer();
  }
}

// One [[register]] table: its id, its simulator tape and the driver's parameters.
TRegisterConfig ReadRegister(const toml::value& table) {
  TRegisterConfig reg;
  if (!table.is_table()) throw std::runtime_error("register entries must be tables");
  for (const auto& [key, value] : table.as_table()) {
    // The id and the tape belong to the server and are kept out of Params, which is later written
    // out whole as driver parameters.
    if (key == "id") {
      reg.Id = toml::get<std::string>(value);
      continue;
    }
    if (key == "SimTape") {
      reg.SimTape = toml::get<std::string>(value);
      continue;
    }
    TDriverParam p;
    p.Name = key;
    if (value.is_integer()) {
      p.Integer = true;
      p.IntValue = value.as_integer();
    } else if (value.is_string()) {
      p.TextValue = toml::get<std::string>(value);
    } else {
      // The id is looked up in the table because the loop may not have reached that key yet.
      // Booleans, floats, dates, arrays and nested tables all end here.
      throw std::runtime_error("register \"" + toml::find_or<std::string>(table, "id", "") + "\": parameter \"" + key +
                               "\" must be a number or a text");
    }
    reg.Params.push_back(std::move(p));
  }
  // Also catches a table without an id, since reg.Id is then still empty.
  if (!ValidRegisterId(reg.Id))
    throw std::runtime_error("register id \"" + reg.Id + "\" must be 1 to 64 letters, digits, '-', '_' or '.'");
  return reg;
}

// Every register, each id once, each with its own port.
void ReadRegisters(const toml::value& root, TConfig& c) {
  if (!root.contains("register")) throw std::runtime_error("no [[register]] table");
  std::set<std::string> ids;
  for (const auto& table : toml::find<toml::array>(root, "register")) {
    TRegisterConfig reg = ReadRegister(table);
    // insert reports false when the id is already in the set, so the second table with the same id
    // is the one refused.
    if (!ids.insert(reg.Id).second) throw std::runtime_error("register id \"" + reg.Id + "\" appears twice");
    c.Registers.push_back(std::move(reg));
  }
  if (c.Registers.empty()) throw std::runtime_error("no register configured");
  // Types must be settled before ports are compared: RegisterPort reads PortPath as text and
  // COMnum as a number, without checking which one was given.
  for (const auto& reg : c.Registers) CheckRegisterParams(reg);
  std::map<std::string, std::string> ports;
  for (const auto& reg : c.Registers) {
    const std::string port = RegisterPort(reg);
    if (port.empty())
      throw std::runtime_error("register \"" + reg.Id +
                               "\": no port: set PortPath (a device or tcp://HOST:PORT) or COMnum");
    // emplace leaves an existing entry alone and returns it, so the message can name the register
    // that took the port first. COMnum = 1 on one register and PortPath = "/dev/ttyS0" on another
    // meet here when that path is not a link.
    const auto [it, fresh] = ports.emplace(port, reg.Id);
    if (!fresh)
      throw std::runtime_error("registers \"" + it->second + "\" and \"" + reg.Id + "\" both use the port " + port);
  }
}

}  // namespace

std::optional<TConfig> LoadConfig(const std::string& path, std::string& error) {
  try {
    const toml::value root = toml::parse(path);
    const auto& names = SettingNames();
    const std::set<std::string> known(names.begin(), names.end());
    // Done before any value is read, so a misspelt setting stops the start instead of leaving its
    // default silently in force.
    for (const auto& [key, value] : root.as_table())
      if (!known.count(key)) throw std::runtime_error("unknown setting \"" + key + "\"");
    TConfig c;
    // ParseListen may have stored a host before it fails on the port; that does no harm, as c is
    // dropped here.
    if (root.contains("listen") && !ParseListen(toml::find<std::string>(root, "listen"), c, error)) {
      error = path + ": " + error;
      return std::nullopt;
    }
    ReadTokens(root, c);
    ReadService(root, c);
    ReadDeadlines(root, c);
    ReadBrowserAndEvents(root, c);
    ReadRegisters(root, c);
    return c;
  } catch (const std::exception& e) {
    // The parser quotes the offending source line; that line may hold a
    // token, so only the first line of its message is passed on.
    std::string what = e.what();
    what = what.substr(0, what.find('\n'));
    error = path + ": " + what;
    return std::nullopt;
  }
}

}  // namespace srv
