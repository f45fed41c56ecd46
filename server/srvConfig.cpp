#include "srvConfig.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <set>
#include <stdexcept>
#include <toml.hpp>

namespace srv {
namespace {

std::string XmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// "host:port", "[v6]:port" or "host" (default port).
bool ParseListen(const std::string& text, TConfig& c, std::string& error) {
  std::string host = text, port;
  if (!text.empty() && text[0] == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos) {
      error = "listen: missing ']' in \"" + text + "\"";
      return false;
    }
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') {
        error = "listen: expected ':' after ']' in \"" + text + "\"";
        return false;
      }
      port = text.substr(close + 2);
    }
  } else if (const auto colon = text.rfind(':'); colon != std::string::npos && text.find(':') == colon) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty()) {
    error = "listen: no host in \"" + text + "\"";
    return false;
  }
  c.ListenHost = host;
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535) {
      error = "listen: bad port in \"" + text + "\"";
      return false;
    }
    c.ListenPort = std::stoi(port);
  }
  return true;
}

template <typename T>
T IntInRange(const toml::value& root, const char* key, T fallback, int64_t lo, int64_t hi) {
  if (!root.contains(key)) return fallback;
  const int64_t v = toml::find<int64_t>(root, key);
  if (v < lo || v > hi)
    throw std::runtime_error(std::string(key) + " must be between " + std::to_string(lo) + " and " + std::to_string(hi));
  return static_cast<T>(v);
}

}  // namespace

bool IsLoopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) return (ntohl(a.s_addr) >> 24) == 127;
  return false;
}

bool ValidRegisterId(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
  return true;
}

std::string DriverParamsXml(const TRegisterConfig& reg, const std::string& logsFolder) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DriverParameters ProtocolVersion=\"32\">\n";
  bool hasLogs = false;
  for (const auto& p : reg.Params) {
    if (p.Name == "LogsFolderPath") hasLogs = true;
    xml += "  <Parameter Name=\"" + XmlEscape(p.Name) + "\" " +
           (p.Integer ? "IntegerValue=\"" + std::to_string(p.IntValue) : "StringValue=\"" + XmlEscape(p.TextValue)) +
           "\"/>\n";
  }
  if (!hasLogs && !logsFolder.empty())
    xml += "  <Parameter Name=\"LogsFolderPath\" StringValue=\"" + XmlEscape(logsFolder + "/" + reg.Id) + "\"/>\n";
  return xml + "</DriverParameters>\n";
}

int64_t OfdWarnHours(const TRegisterConfig& reg) {
  for (const auto& p : reg.Params)
    if (p.Name == "OFDunSendWrn") {
      if (p.Integer) return p.IntValue;
      char* end = nullptr;
      const long long v = std::strtoll(p.TextValue.c_str(), &end, 10);
      return !p.TextValue.empty() && *end == '\0' ? v : 1;
    }
  return 1;
}

std::optional<TConfig> LoadConfig(const std::string& path, std::string& error) {
  try {
    const toml::value root = toml::parse(path);
    static const std::set<std::string> known = {"listen", "tokens", "database", "library", "logs", "access_log",
                                                "max_body_bytes", "max_wait_seconds", "http_threads",
                                                "reconnect_ms", "status_poll_ms", "metrics_open", "expires_in",
                                                "retention_days", "register"};
    for (const auto& [key, value] : root.as_table())
      if (!known.count(key)) throw std::runtime_error("unknown setting \"" + key + "\"");
    TConfig c;
    if (root.contains("listen") && !ParseListen(toml::find<std::string>(root, "listen"), c, error)) {
      error = path + ": " + error;
      return std::nullopt;
    }
    if (root.contains("tokens")) c.Tokens = toml::find<std::vector<std::string>>(root, "tokens");
    for (const auto& t : c.Tokens)
      if (t.size() < 16) throw std::runtime_error("every token needs at least 16 characters");
    c.Database = toml::find_or<std::string>(root, "database", c.Database);
    c.Library = toml::find_or<std::string>(root, "library", c.Library);
    c.LogsFolder = toml::find_or<std::string>(root, "logs", c.LogsFolder);
    c.AccessLog = toml::find_or<std::string>(root, "access_log", c.AccessLog);
    c.MaxBodyBytes = IntInRange<size_t>(root, "max_body_bytes", c.MaxBodyBytes, 1024, 64 << 20);
    c.MaxWaitSeconds = IntInRange<int>(root, "max_wait_seconds", c.MaxWaitSeconds, 0, 3600);
    c.HttpThreads = IntInRange<int>(root, "http_threads", c.HttpThreads, 2, 1024);
    c.ReconnectMs = IntInRange<int>(root, "reconnect_ms", c.ReconnectMs, 10, 3600000);
    c.StatusPollMs = IntInRange<int>(root, "status_poll_ms", c.StatusPollMs, 100, 3600000);
    c.MetricsOpen = toml::find_or<bool>(root, "metrics_open", c.MetricsOpen);
    c.RetentionDays = IntInRange<int>(root, "retention_days", c.RetentionDays, 0, 36500);
    if (root.contains("expires_in")) {
      static const std::set<std::string> kinds = {"receipt", "report", "fiscal", "unfiscal", "program",
                                                  "drawer",  "display", "menu"};
      const auto& table = toml::find(root, "expires_in");
      if (!table.is_table()) throw std::runtime_error("expires_in must be a table of seconds by task kind");
      for (const auto& [key, value] : table.as_table()) {
        if (!kinds.count(key))
          throw std::runtime_error("expires_in: unknown kind \"" + key +
                                   "\" (receipt, report, fiscal, unfiscal, program, drawer, display, menu)");
        if (!value.is_integer() || value.as_integer() < 1 || value.as_integer() > kMaxExpiresIn)
          throw std::runtime_error("expires_in." + key + " must be a whole number of seconds from 1 to " +
                                   std::to_string(kMaxExpiresIn));
        c.ExpiresIn[key] = value.as_integer();
      }
    }
    if (!root.contains("register")) throw std::runtime_error("no [[register]] table");
    std::set<std::string> ids;
    for (const auto& table : toml::find<toml::array>(root, "register")) {
      TRegisterConfig reg;
      if (!table.is_table()) throw std::runtime_error("register entries must be tables");
      for (const auto& [key, value] : table.as_table()) {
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
        } else if (value.is_boolean()) {
          p.Integer = true;
          p.IntValue = value.as_boolean() ? 1 : 0;
        } else {
          throw std::runtime_error("register parameter \"" + key + "\" must be a number or a text");
        }
        reg.Params.push_back(std::move(p));
      }
      if (!ValidRegisterId(reg.Id))
        throw std::runtime_error("register id \"" + reg.Id + "\" must be 1 to 64 letters, digits, '-', '_' or '.'");
      if (!ids.insert(reg.Id).second) throw std::runtime_error("register id \"" + reg.Id + "\" appears twice");
      c.Registers.push_back(std::move(reg));
    }
    if (c.Registers.empty()) throw std::runtime_error("no register configured");
    if (!IsLoopback(c.ListenHost) && c.Tokens.empty())
      throw std::runtime_error("listen address " + c.ListenHost +
                               " is not loopback: refusing to start without an access token (tokens = [...])");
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
