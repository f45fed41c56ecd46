/*
 * Turns lines of text into actions on a running simulator and puts the outcome into words. A line
 * is split at blanks and its first word selects a state change, a report or the end of the
 * program; a line that matches none of these is tried as a fault description, and a fault that
 * parses is armed at once. The fault parser can also be called on its own and then only fills in
 * the fault, without touching a simulator. Nothing is kept between calls, since all lasting state
 * lives in the simulator.
 */
#include "sim/simControl.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <vector>

namespace sim {

namespace {

// Runs of spaces and tabs count as one separator, so no word is ever empty and a blank line gives
// an empty list.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Numbers in hexadecimal ("31", "0x31") for command and error codes.
bool Hex(const std::string& s, int& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  long r = std::strtol(s.c_str(), &end, 16);
  // The whole string must be used up and the value must fit one byte: "31" gives 49, while "3G"
  // and "100" (256) are refused.
  if (*end || r < 0 || r > 255) return false;
  v = int(r);
  return true;
}

// The sign is accepted, so callers that need a positive number test for it themselves. v is
// overwritten even when trailing characters make the result false.
bool Dec(const std::string& s, long long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtoll(s.c_str(), &end, 10);
  return !*end;
}

bool Bytes(const std::string& hex, std::string& out) {
  // Each byte takes exactly two digits, so an odd length cannot be split: "0615" becomes the two
  // bytes 06 and 15, "615" is refused.
  if (hex.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int b;
    if (!Hex(hex.substr(i, 2), b)) return false;
    out += char(b);
  }
  return true;
}

const char* kHelp =
    "faults (CMD is a command code in hex, omitted = any command):\n"
    "  drop [CMD]             execute, lose the answer (a retry gets it)\n"
    "  checksum [CMD]         answer with a wrong checksum\n"
    "  wrong-id [CMD] [only]  answer with another packet id first ('only': nothing after it)\n"
    "  stray HEX [CMD]        send these bytes before the answer\n"
    "  busy MS [CMD]          hold the answer MS milliseconds, ACK to every ENQ\n"
    "  error CMD CODE [EXT]   refuse CMD with device error CODE (hex), extended code EXT\n"
    "  power MS [CMD] [before] [hangup]  lose power for MS ms (after executing CMD, or before;\n"
    "                         hangup: the pty closes and a new one opens, the link follows)\n"
    "  vanish MS [CMD]        execute, then the port goes away for MS ms (a USB re-plug):\n"
    "                         the pty closes, the link is removed; a new pty and link follow\n"
    "  lose [CMD]             the request is lost on the line: not executed, no answer\n"
    "state:\n"
    "  paper present|low|out  drawer close  ofd COUNT HOURS  cash AMOUNT  shift open|closed|expired\n"
    "  pace BAUD              pace output at a line speed (0 = off)\n"
    "  status                 show the register state\n"
    "  journal [N]            show the last N requests\n"
    "  faults                 number of faults still armed; 'clear' disarms them\n"
    "  quit                   stop the simulator\n";

}  // namespace

const char* ControlHelp() { return kHelp; }

bool ParseFault(const std::string& text, TFault& fault, std::string& error) {
  auto w = Words(text);
  if (w.empty()) {
    error = "empty fault";
    return false;
  }
  const std::string& kind = w[0];
  // Stays -1 when no code is given, which stands for any command.
  int cmd = -1;
  // Reads an optional command code at this position. A missing word is fine; a bad one sets error
  // and returns false, which makes the branch conditions below fail and leads to the last else.
  auto command = [&](size_t at) {
    if (w.size() <= at) return true;
    if (!Hex(w[at], cmd)) {
      error = "bad command code " + w[at];
      return false;
    }
    return true;
  };
  long long n = 0;
  if (kind == "drop" && command(1)) {
    fault = TFault::Drop(cmd);
  } else if (kind == "checksum" && command(1)) {
    fault = TFault::BadChecksum(cmd);
  } else if (kind == "wrong-id") {
    // The trailing word comes off before the code is read, otherwise "wrong-id only" would try to
    // parse "only" as a command code.
    bool only = !w.empty() && w.back() == "only";
    if (only) w.pop_back();
    if (!command(1)) return false;
    fault = TFault::WrongId(cmd, !only);
  } else if (kind == "stray" && w.size() >= 2) {
    std::string bytes;
    if (!Bytes(w[1], bytes)) {
      error = "bad hex bytes " + w[1];
      return false;
    }
    if (!command(2)) return false;
    fault = TFault::Stray(bytes, cmd);
  } else if (kind == "busy" && w.size() >= 2 && Dec(w[1], n) && command(2)) {
    fault = TFault::BusyFor(int(n), cmd);
  } else if (kind == "error" && w.size() >= 3) {
    int code;
    long long ext = 0;
    // CMD is required here, unlike in the other faults; without a fourth word the extended code
    // stays 0.
    if (!Hex(w[1], cmd) || !Hex(w[2], code) || (w.size() > 3 && !Dec(w[3], ext))) {
      error = "usage: error CMD CODE [EXT]";
      return false;
    }
    fault = TFault::Refuse(cmd, uint8_t(code), int(ext));
  } else if (kind == "power" && w.size() >= 2 && Dec(w[1], n)) {
    bool before = false, hangUp = false;
    // The two option words may come in either order. For "power 3000 31 hangup before" both are
    // stripped, leaving 31 as the command, and the power goes before execution. The size test
    // keeps the kind and the duration in place.
    while (w.size() > 2 && (w.back() == "before" || w.back() == "hangup")) {
      (w.back() == "before" ? before : hangUp) = true;
      w.pop_back();
    }
    if (!command(2)) return false;
    fault = TFault::PowerOff(int(n), cmd, !before);
    fault.HangUp = hangUp;
  } else if (kind == "lose" && command(1)) {
    fault = TFault::Lose(cmd);
  } else if (kind == "vanish" && w.size() >= 2 && Dec(w[1], n) && command(2)) {
    fault = TFault::Vanish(int(n), cmd);
  } else {
    // A message already set by command() is more exact and is kept. This relies on the caller
    // passing an empty error string.
    if (error.empty()) error = "unknown fault: " + text;
    return false;
  }
  return true;
}

// A false result means only that the program should end. Bad input is reported through reply and
// still returns true.
bool RunControl(TSimulator& sim, const std::string& line, std::string& reply) {
  auto w = Words(line);
  reply.clear();
  if (w.empty()) return true;
  const std::string& c = w[0];
  long long n = 0;
  if (c == "quit" || c == "exit") return false;
  if (c == "help") {
    reply = kHelp;
  } else if (c == "paper" && w.size() == 2 && (w[1] == "present" || w[1] == "low" || w[1] == "out")) {
    sim.SetPaper(w[1] == "out" ? TPaper::Out : w[1] == "low" ? TPaper::Low : TPaper::Present);
    reply = "paper " + w[1];
  } else if (c == "drawer" && w.size() == 2 && w[1] == "close") {
    sim.CloseDrawer();
    reply = "drawer closed";
  } else if (c == "ofd" && w.size() == 3 && Dec(w[1], n)) {
    long long hours;
    if (!Dec(w[2], hours)) {
      reply = "usage: ofd COUNT HOURS";
      return true;
    }
    // The age is counted back from the register's clock, not the host's: "ofd 3 48" means three
    // documents, the oldest two days old.
    sim.SetOfdQueue(int(n), sim.Now() - time_t(hours) * 3600);
    reply = "OFD queue set";
  } else if (c == "cash" && w.size() == 2 && Dec(w[1], n)) {
    // The number is whole hundredths, so "cash 150000" puts 1500.00 in the drawer.
    sim.Modify([n](TRegisterState& s) { s.Cash = n; });
    reply = "cash set (hundredths)";
  } else if (c == "shift" && w.size() == 2) {
    // The clock is read before Modify, because the change runs under the simulator's lock and Now
    // takes that lock too.
    time_t now = sim.Now();
    sim.Modify([&](TRegisterState& s) {
      s.ShiftOpen = w[1] != "closed";
      // "expired" leaves the shift open but moves its start 25 hours back, one hour beyond a full
      // day.
      s.ShiftOpenedAt = w[1] == "expired" ? now - 25 * 3600 : now;
    });
    reply = "shift " + w[1];
  } else if (c == "pace" && w.size() == 2 && Dec(w[1], n)) {
    sim.SetLineBaud(int(n));
    reply = "pace " + w[1];
  } else if (c == "clear") {
    sim.ClearFaults();
    reply = "faults cleared";
  } else if (c == "faults") {
    reply = std::to_string(sim.PendingFaults()) + " fault(s) armed";
  } else if (c == "status") {
    // One copy is taken so that the figures printed together belong to the same moment.
    TRegisterState s = sim.State();
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "work %s, shift %d %s, document type %d stage %d, FD %d, receipts %d, cash %lld, paper %s, OFD %d",
                  s.WorkBegun ? "begun" : "not begun", s.ShiftNumber, s.ShiftOpen ? "open" : "closed", s.Doc.Type,
                  s.Doc.Stage, s.DocNumber, s.ReceiptsInShift, static_cast<long long>(s.Cash),
                  s.Paper == TPaper::Out   ? "out"
                  : s.Paper == TPaper::Low ? "low"
                                           : "present",
                  s.OfdCount);
    reply = buf;
  } else if (c == "journal") {
    auto journal = sim.Journal();
    // A count that is absent, unreadable, zero or negative falls back to 10.
    size_t last = w.size() > 1 && Dec(w[1], n) && n > 0 ? size_t(n) : 10;
    // The comparison keeps the unsigned subtraction from wrapping when the journal is short. With
    // 25 entries and a limit of 10, from is 15 and the lines shown are #16 to #25.
    size_t from = journal.size() > last ? journal.size() - last : 0;
    for (size_t i = from; i < journal.size(); ++i) {
      const auto& e = journal[i];
      char head[64];
      std::snprintf(head, sizeof head, "#%zu id %02X cmd %02X err %02X", i + 1, e.PacketId, e.Command, e.Error);
      reply += head;
      for (size_t f = 1; f <= e.Fields.size(); ++f) reply += " [" + e.Field(f) + "]";
      if (e.Repeated) reply += " (repeated)";
      if (!e.Fault.empty()) reply += " {" + e.Fault + "}";
      reply += "\n";
    }
  } else {
    // Whatever is not a control command is tried as a fault, so faults need no prefix word.
    TFault fault;
    std::string error;
    if (ParseFault(line, fault, error)) {
      sim.InjectFault(fault);
      reply = "armed: " + line;
    } else {
      reply = error + " (try 'help')";
    }
  }
  return true;
}

}  // namespace sim
