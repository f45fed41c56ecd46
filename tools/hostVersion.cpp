/*
 * Collects the versions of the host, the simulator and the driver in one JSON record, then prints
 * that record or three lines of text. The simulator is run with --version; the driver is loaded,
 * given a throwaway instance and asked for its options. A simulator or driver that cannot be found
 * is reported in the output, and the exit code stays 0.
 */
#include "tools/hostVersion.h"

#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "hostkit/hkRecords.h"
#include "tools/hostFiles.h"
#include "tools/hostJson.h"
#include "tools/hostSimProcess.h"

namespace host {

namespace {

// The first line a program prints for --version, or empty.
std::string VersionOf(const std::string& program) {
  std::string command = "'" + program + "' --version 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  char line[256] = {};
  // popen starts a shell, so it can succeed with the program missing; then there is no line to
  // read and the result is empty.
  bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  std::string text = got ? line : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The driver says its version even when no register is there: a start on
// a port that does not exist fails, the instance answers XeloGetOptions.
void AddDriverVersion(const TOptions& o, nlohmann::json& record) {
  hostkit::TDriver driver;
  if (!LoadQuietly(o, driver)) {
    record["driver"] = nullptr;
    record["driverError"] = driver.Error();
    return;
  }
  TScratch scratch;
  const int32_t instance = 2147483000;
  const std::string params =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<xmlConfig ProtocolVersion=\"32\"><Parameters>"
      "<PortPath>/nonexistent/xelo-version</PortPath><LogsFolderPath>" +
      hostkit::XmlEscape(scratch.Path) + "</LogsFolderPath></Parameters></xmlConfig>";
  const int32_t code = driver.Init(instance, params.c_str(), nullptr, nullptr);
  uint64_t mask = 0;
  // Zeroed, and passed as 255 of 256 bytes, so the texts stay terminated and are empty if nothing
  // is written.
  unsigned char name[256] = {}, version[256] = {}, message[256] = {};
  // Any code but 5, other failures included, goes on to the query and is paired with Done.
  if (code != 5) {
    driver.GetOptions(instance, &mask, name, 255, version, 255, message, 255);
    driver.Done(instance);
  }
  record["driver"] = hostkit::ShortText(version);
  record["driverName"] = hostkit::ShortText(name);
  record["library"] = driver.Path();
}

}  // namespace

int ShowVersion(const TOptions& o) {
  nlohmann::json record = {{"type", "version"}, {"host", XELO_VERSION_TEXT}};
  const std::string sim = VersionOf(SimulatorPath(o.Sim));
  // Keeps what follows the last space: "xelo-sim 1.2" gives "1.2". Without a space, npos + 1 wraps
  // to 0 and the whole text stays.
  record["simulator"] = sim.empty() ? nlohmann::json() : nlohmann::json(sim.substr(sim.rfind(' ') + 1));
  AddDriverVersion(o, record);
  if (o.Json) {
    EmitJson(record);
    return 0;
  }
  // The error must be checked first: "driver" is null then, and reading it as a string would
  // throw.
  const std::string driverLine = record.contains("driverError") ? record["driverError"].get<std::string>()
                                                                : record["driver"].get<std::string>() + " (" +
                                                                      record["library"].get<std::string>() + ")";
  std::cout << "xelo-host " << XELO_VERSION_TEXT << "\n"
            << "simulator: " << (sim.empty() ? "not found (" + SimulatorPath(o.Sim) + ")" : sim) << "\n"
            << "driver: " << driverLine << "\n";
  return 0;
}

}  // namespace host
