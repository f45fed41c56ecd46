/*
 * Carries out the "ports" command. The words are parsed first, so a usage error ends the run
 * before anything is printed; then the devices are listed, and with --probe the same list goes on
 * to be probed. Output is either text for the terminal or one JSON record per port and per probe,
 * chosen by the Json option throughout.
 */
#include "tools/hostPortsCommand.h"

#include <cstdlib>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tools/hostFiles.h"
#include "tools/hostJson.h"
#include "tools/hostNames.h"
#include "tools/hostPorts.h"

namespace host {

namespace {

struct TPortsRequest {
  bool Probe = false;
  TProbeSettings Settings;
  std::vector<std::string> Named;  // ports the user names
};

// "--speeds LIST": the speeds in `list`; the error text or empty.
std::string ParseSpeeds(const std::string& list, std::vector<int>& speeds) {
  // The list replaces the family's default speeds rather than adding to them.
  speeds.clear();
  std::stringstream in(list);
  int64_t n = 0;
  for (std::string item; std::getline(in, item, ',');) {
    // The range is checked on the 64-bit number, so the cast to int below cannot overflow.
    if (!ParseInt(item, n) || n <= 0 || n > 4000000) return "--speeds: " + item + " is not a line speed";
    speeds.push_back(static_cast<int>(n));
  }
  // An empty list yields no items at all and is refused here; "115200,57600" yields two speeds,
  // tried in that order.
  return speeds.empty() ? "--speeds: no speed given" : "";
}

// The words after "ports"; the error text or empty.
std::string ParseRequest(const std::vector<std::string>& args, TPortsRequest& request) {
  request.Settings.Speeds = FamilySpeeds();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    int64_t n = 0;
    if (a == "--probe") {
      request.Probe = true;
    } else if (a == "--probe-timeout") {
      if (!hasValue || !ParseInt(args[i + 1], n) || n < 100 || n > 600000)
        return "--probe-timeout needs milliseconds (100 to 600000)";
      // Only the silence limit can be set here; AnswerMs keeps its default.
      request.Settings.SilenceMs = static_cast<int>(n);
      ++i;
    } else if (a == "--speeds") {
      if (!hasValue) return "--speeds needs a list such as 115200,57600";
      std::string error = ParseSpeeds(args[++i], request.Settings.Speeds);
      if (!error.empty()) return error;
    } else if (a.size() > 1 && a[0] == '-') {
      return "ports: unknown option " + a;
    } else {
      request.Named.push_back(a);
    }
  }
  // Checked after the loop so that --probe may stand before or after the ports.
  if (!request.Named.empty() && !request.Probe) return "ports: name ports only with --probe";
  return {};
}

void PrintPort(const TPortEntry& e) {
  std::cout << e.Path;
  if (!e.Target.empty()) std::cout << " -> " << e.Target;
  std::cout << "\n    ";
  // An empty Mode means the device could not be examined, so only the reason is printed. A first
  // letter other than c means it is no character device, and the line about opening it is left
  // out.
  if (e.Mode.empty())
    std::cout << e.Why << "\n";
  else if (e.Mode[0] != 'c')
    std::cout << e.Mode << " " << e.Owner << ":" << e.Group << ", " << e.Why << "\n";
  else
    std::cout << e.Mode << " " << e.Owner << ":" << e.Group << ", "
              << (e.MayOpen ? "you may open it" : "you may not open it") << (e.Why.empty() ? "" : ": " + e.Why) << "\n";
}

// The listing of the devices under the device folder.
std::vector<TPortEntry> ListAndShow(const TOptions& o) {
  std::string root = o.DevRoot;
  // The option wins over XELO_DEV_ROOT, and /dev serves when both are empty.
  if (root.empty() && std::getenv("XELO_DEV_ROOT")) root = std::getenv("XELO_DEV_ROOT");
  if (root.empty()) root = "/dev";
  std::vector<TPortEntry> listed = ListPorts(root);
  if (!o.Json && listed.empty()) std::cout << "no serial devices in " + root + "\n";
  for (const TPortEntry& e : listed) {
    if (o.Json)
      EmitJson({{"type", "port"},
                {"path", e.Path},
                {"kind", e.Kind},
                {"target", e.Target},
                {"mode", e.Mode},
                {"owner", e.Owner},
                {"group", e.Group},
                {"mayOpen", e.MayOpen},
                {"note", e.Why}});
    else
      PrintPort(e);
  }
  return listed;
}

// In text mode a port where nothing answered prints nothing here, because ProbeAll has already
// shown each speed's outcome as it came. JSON mode has no such running output, so its record
// carries the tried list.
void ShowProbe(const TOptions& o, const std::string& port, const TProbeResult& r) {
  if (o.Json) {
    nlohmann::json record = {
        {"type", "probe"}, {"port", port}, {"skipped", r.Skipped}, {"found", r.Found}, {"tried", r.Tried}};
    if (r.Skipped) record["why"] = r.Why;
    // These keys are present only for a register that was found; readers of the record must test
    // "found" first.
    if (r.Found) {
      record["speed"] = r.Speed;
      record["model"] = r.Model;
      record["serial"] = r.Serial;
      record["fn"] = r.Fn;
    }
    EmitJson(record);
  } else if (r.Skipped) {
    std::cout << "    skipped, nothing sent: " << r.Why << "\n";
  } else if (r.Found) {
    std::cout << "    found: " << port << " at " << r.Speed << " baud: model " << r.Model << ", serial number "
              << r.Serial << ", FN " << r.Fn << "\n";
  }
}

// Probes every target; the exit code.
int ProbeAll(const TOptions& o, const TPortsRequest& request, const std::vector<TPortEntry>& listed) {
  hostkit::TDriver driver;
  // Loaded once, ahead of the probes: the children forked by ProbePort inherit the loaded driver.
  if (!LoadDriver(o, driver)) return kExitLibrary;
  bool found = false;
  const std::vector<std::string> targets = ProbeTargets(listed, request.Named);
  if (!o.Json) std::cout << "\nprobing " << targets.size() << " port(s)\n";
  for (const std::string& port : targets) {
    // Flushed at once, since the port may stay silent for a while and the user should see which
    // one is being asked.
    if (!o.Json) std::cout << port << "\n" << std::flush;
    const TProbeResult r = ProbePort(driver, port, request.Settings, [&](const std::string& outcome) {
      if (!o.Json) std::cout << "    " << outcome << "\n" << std::flush;
    });
    // A find does not end the loop: the remaining ports are still probed, and one register among
    // them is enough for exit code 0.
    found = found || r.Found;
    ShowProbe(o, port, r);
  }
  if (!o.Json && !found) std::cout << "no register answered\n";
  return found ? 0 : kExitNotFound;
}

}  // namespace

int RunPorts(const TOptions& o, const std::vector<std::string>& args) {
  TPortsRequest request;
  const std::string error = ParseRequest(args, request);
  if (!error.empty()) return Fail(o, error, kExitUsage);
  const std::vector<TPortEntry> listed = ListAndShow(o);
  // A plain listing returns 0 even when it is empty.
  return request.Probe ? ProbeAll(o, request, listed) : 0;
}

}  // namespace host
