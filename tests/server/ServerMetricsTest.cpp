// /metrics as a scraper reads it: the text format parses, and the counters
// move with the work the server does.
#include <cmath>
#include <map>
#include <set>

#include "ServerRig.h"

namespace srvtest {
namespace {

// One sample: its series name, labels and value.
struct TSample {
  // The name as written on the sample line, so a histogram's keep their suffix: h_bucket, h_sum,
  // h_count.
  std::string Name;
  std::map<std::string, std::string> Labels;
  double Value = 0;
};

// A parsed scrape, or the first thing in it that breaks the format.
struct TScrape {
  // Keyed by the name in the # TYPE line, without a histogram's suffixes.
  std::map<std::string, std::string> Types;  // family -> counter, gauge, histogram, ...
  std::vector<TSample> Samples;
  // Empty when the text broke no rule. It holds the first complaint alone, as later ones often
  // follow from it.
  std::string Problem;

  // The value of the one sample with these labels (among others); NaN when none.
  double Value(const std::string& name, const std::map<std::string, std::string>& labels = {}) const {
    // The labels asked for need only be a subset of the sample's, and the first match in scrape
    // order wins: asking a _bucket series for its kind alone gives its first bucket. NaN equals
    // nothing, not even itself, so a missing series cannot pass for a zero in EXPECT_EQ.
    for (const auto& s : Samples) {
      if (s.Name != name) continue;
      bool all = true;
      // count() comes before at(), which throws on a label the sample does not have.
      for (const auto& [k, v] : labels) all = all && s.Labels.count(k) && s.Labels.at(k) == v;
      if (all) return s.Value;
    }
    return NAN;
  }
};

// Serves metric, family and label names alike. The empty name is refused because that is what a #
// HELP or # TYPE line without a name yields. The casts matter: the ctype functions are undefined
// for negative char values.
bool ValidName(const std::string& n) {
  if (n.empty() || std::isdigit(static_cast<unsigned char>(n[0]))) return false;
  for (char c : n)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != ':') return false;
  return true;
}

// The text exposition format 0.0.4: # HELP and # TYPE lines, then samples
// `name{label="value",...} number`; every sample belongs to a declared
// family (a histogram's through _bucket, _sum and _count).
TScrape Parse(const std::string& text) {
  // One pass over the lines. A complaint does not stop the parse: it goes on with the same line
  // where it can and with the next one otherwise, so the caller must look at Problem before
  // trusting Samples.
  TScrape out;
  std::set<std::string> helped;
  std::istringstream in(text);
  std::string line;
  int n = 0;
  // Captures by reference, so the message carries the number and text of the line being read when
  // it is called.
  auto fail = [&](const std::string& why) {
    if (out.Problem.empty()) out.Problem = "line " + std::to_string(n) + ": " + why + ": " + line;
  };
  while (std::getline(in, line)) {
    ++n;
    if (line.empty()) continue;
    if (line[0] == '#') {
      std::istringstream l(line);
      std::string hash, what, name;
      l >> hash >> what >> name;
      if (what == "HELP") {
        // insert().second is false when the family already had a HELP line.
        if (!ValidName(name) || !helped.insert(name).second) fail("bad or repeated HELP");
      } else if (what == "TYPE") {
        std::string type;
        l >> type;
        static const std::set<std::string> types = {"counter", "gauge", "histogram", "summary", "untyped"};
        // Types is filled as the lines go by, so a TYPE line has to stand above the samples of its
        // family; below them it comes too late for the lookup at the end of the loop.
        if (!ValidName(name) || !types.count(type) || out.Types.count(name)) fail("bad or repeated TYPE");
        out.Types[name] = type;
      }
      // Other lines starting with # are plain comments and pass unchecked.
      continue;
    }
    TSample s;
    // i is the cursor for the rest of the line: first the end of the name, then the start of each
    // label, then the space before the value.
    size_t i = 0;
    while (i < line.size() && line[i] != '{' && line[i] != ' ') ++i;
    s.Name = line.substr(0, i);
    if (!ValidName(s.Name)) fail("bad metric name");
    if (i < line.size() && line[i] == '{') {
      ++i;
      while (i < line.size() && line[i] != '}') {
        const size_t eq = line.find('=', i);
        if (eq == std::string::npos || eq + 1 >= line.size() || line[eq + 1] != '"') {
          fail("bad label");
          break;
        }
        const std::string key = line.substr(i, eq - i);
        if (!ValidName(key)) fail("bad label name");
        std::string value;
        // Skips the equals sign and the opening quote, both checked above.
        size_t j = eq + 2;
        for (; j < line.size() && line[j] != '"'; ++j) {
          if (line[j] == '\\') {
            // A backslash at the very end of the line leaves j at the line's size, which is
            // reported below as an unterminated value.
            if (++j >= line.size()) break;
            if (line[j] == 'n')
              value += '\n';
            else if (line[j] == '\\' || line[j] == '"')
              value += line[j];
            else
              fail("bad escape in a label value");
          } else {
            value += line[j];
          }
        }
        if (j >= line.size()) {
          fail("unterminated label value");
          break;
        }
        s.Labels[key] = value;
        // Past the closing quote. The comma is optional here, so one before the closing brace is
        // accepted too.
        i = j + 1;
        if (i < line.size() && line[i] == ',') ++i;
      }
      // Reached when the line ran out after a label. The breaks above leave i at the start of the
      // label that failed, so they do not end up here.
      if (i >= line.size()) {
        fail("no closing brace");
        continue;
      }
      ++i;
    }
    if (i >= line.size() || line[i] != ' ') {
      fail("no value");
      continue;
    }
    // Everything after the one space is the value. A timestamp behind it would be reported as a
    // bad value, since strtod stops before it.
    const std::string v = line.substr(i + 1);
    char* end = nullptr;
    // end stays null for the three spelled-out values, which skips the check below. For "one"
    // strtod consumes nothing and end equals the start; for "1x" it stops at the x.
    s.Value = v == "+Inf" ? INFINITY : v == "-Inf" ? -INFINITY : v == "NaN" ? NAN : std::strtod(v.c_str(), &end);
    if (end && (*end != '\0' || end == v.c_str())) fail("bad value");
    std::string family = s.Name;
    // The full name is tried first, so a counter that is itself declared as x_count keeps its
    // name. A suffix is cut off only when what remains is a declared histogram: h_bucket becomes
    // h.
    if (!out.Types.count(family)) {
      for (const char* suffix : {"_bucket", "_sum", "_count"}) {
        const std::string sx = suffix;
        if (family.size() > sx.size() && family.compare(family.size() - sx.size(), sx.size(), sx) == 0) {
          const std::string base = family.substr(0, family.size() - sx.size());
          if (out.Types.count(base) && out.Types[base] == "histogram") family = base;
        }
      }
    }
    if (!out.Types.count(family))
      fail("sample of an undeclared metric");
    else if (out.Types[family] == "histogram" && family == s.Name)
      fail("histogram sample without a suffix");
    out.Samples.push_back(s);
  }
  return out;
}

// Two rows that must pass, then rows that each break one rule: no TYPE, an unclosed label value,
// an unknown escape, a value that is no number, a bare histogram sample, a second TYPE.
TEST(ServerMetricsFormat, TheParserCatchesBrokenText) {
  struct TCase {
    const char* Text;
    bool Ok;
  } cases[] = {
      {"# HELP a_total x\n# TYPE a_total counter\na_total{r=\"x\\\"y\"} 1\n", true},
      {"# TYPE h histogram\nh_bucket{le=\"+Inf\"} 1\nh_sum 0.5\nh_count 1\n", true},
      {"b_total 1\n", false},
      {"# TYPE a counter\na{r=\"x} 1\n", false},
      {"# TYPE a counter\na{r=\"x\\q\"} 1\n", false},
      {"# TYPE a counter\na one\n", false},
      {"# TYPE h histogram\nh 1\n", false},
      {"# TYPE a counter\n# TYPE a gauge\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.Text).Problem.empty(), c.Ok) << c.Text << Parse(c.Text).Problem;
}

// Uses EXPECT rather than ASSERT, because a fatal gtest assertion needs a function returning void.
// A bad scrape therefore fails the test but is still returned.
TScrape Scrape(TServerRig& rig) {
  const TReply r = rig.Call("GET", "/metrics");
  EXPECT_EQ(r.Status, 200) << r.Body;
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  TScrape s = Parse(r.Body);
  EXPECT_EQ(s.Problem, "") << r.Body;
  return s;
}

// Scrapes until pred holds (the worker polls the registers in the background).
TScrape ScrapeUntil(TServerRig& rig, const std::function<bool(const TScrape&)>& pred, int seconds = 20) {
  // Up to seconds * 10 tries with 100 ms between them: 20 gives 200 tries, the time of the scrapes
  // not counted. On timeout the last scrape is returned as it is, so the caller has to test the
  // condition again.
  TScrape s;
  for (int i = 0; i < seconds * 10; ++i) {
    s = Scrape(rig);
    if (pred(s)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return s;
}

TEST(ServerMetrics, SaleMovesTheCounters) {
  TServerRig rig(2, true);
  rig.ExtraConfig = "status_poll_ms = 200\n";
  ASSERT_TRUE(rig.StartServer());
  const auto shiftSeen = [](const TScrape& s) {
    return !std::isnan(s.Value("xelo_register_shift_age_seconds", {{"register", "till-1"}})) &&
           !std::isnan(s.Value("xelo_register_shift_age_seconds", {{"register", "till-2"}}));
  };
  const TScrape before = ScrapeUntil(rig, shiftSeen);
  ASSERT_TRUE(shiftSeen(before)) << "both registers' shifts are open";
  EXPECT_EQ(before.Types.at("xelo_tasks_finished_total"), "counter");
  EXPECT_EQ(before.Types.at("xelo_task_duration_seconds"), "histogram");
  EXPECT_EQ(before.Types.at("xelo_register_shift_age_seconds"), "gauge");
  EXPECT_EQ(before.Value("xelo_register_up", {{"register", "till-1"}}), 1);
  EXPECT_EQ(before.Value("xelo_register_ofd_queue_age_seconds", {{"register", "till-1"}}), 0);
  // Each register's own warning limit, the driver's 1 hour when not set.
  EXPECT_EQ(before.Value("xelo_register_ofd_warning_seconds", {{"register", "till-1"}}), 3600);
  EXPECT_EQ(before.Types.at("xelo_register_ofd_warning_seconds"), "gauge");
  // Both series must exist before the first task: a missing one would give NaN, which is not equal
  // to 0.
  const double done0 = before.Value("xelo_tasks_finished_total", {{"kind", "fiscal"}, {"outcome", "done"}});
  const double count0 = before.Value("xelo_task_duration_seconds_count", {{"kind", "fiscal"}});
  EXPECT_EQ(done0, 0);
  EXPECT_EQ(count0, 0);

  // The reply already says done, so a single scrape is enough afterwards.
  ASSERT_EQ(rig.Post(SaleTask(Uuid(1), "till-2", 1500), "?wait=30").Json()["state"], "done");
  const TScrape after = Scrape(rig);
  EXPECT_EQ(after.Value("xelo_tasks_finished_total", {{"kind", "fiscal"}, {"outcome", "done"}}), done0 + 1);
  EXPECT_EQ(after.Value("xelo_tasks_finished_total", {{"kind", "fiscal"}, {"outcome", "failed"}}), 0);
  EXPECT_EQ(after.Value("xelo_task_duration_seconds_count", {{"kind", "fiscal"}}), count0 + 1);
  EXPECT_GT(after.Value("xelo_task_duration_seconds_sum", {{"kind", "fiscal"}}), 0);
  EXPECT_EQ(after.Value("xelo_task_duration_seconds_bucket", {{"kind", "fiscal"}, {"le", "+Inf"}}), 1);
  EXPECT_EQ(after.Value("xelo_tasks", {{"state", "done"}, {"kind", "fiscal"}}), 1);
  EXPECT_TRUE(shiftSeen(after));
  // Buckets only grow with the bound.
  double last = 0;
  // Relies on the buckets standing in the text in rising order of le, and on looking at one kind:
  // another kind's buckets would start again from a low count.
  for (const auto& s : after.Samples) {
    if (s.Name != "xelo_task_duration_seconds_bucket" || s.Labels.at("kind") != "fiscal") continue;
    EXPECT_GE(s.Value, last) << s.Labels.at("le");
    last = s.Value;
  }

  // A task cancelled while queued counts as cancelled.
  rig.Sim(0).InjectFault(sim::TFault::BusyFor(1500, sim::cmdCloseDoc));
  // Order matters: task 2 is held by the busy fault at its closing, so task 3 on the same register
  // is still queued when the cancel arrives.
  ASSERT_EQ(rig.Post(SaleTask(Uuid(2), "till-1", 100)).Status, 201);
  ASSERT_EQ(rig.Post(SaleTask(Uuid(3), "till-1", 200)).Status, 201);
  ASSERT_EQ(rig.Call("POST", "/api/v1/tasks/" + Uuid(3) + "/cancel").Status, 200);
  ASSERT_EQ(rig.WaitTask(Uuid(2))["state"], "done");
  const TScrape third = Scrape(rig);
  EXPECT_EQ(third.Value("xelo_tasks_finished_total", {{"kind", "fiscal"}, {"outcome", "cancelled"}}), 1);
  // The first sale and task 2; the cancelled task must not be among them.
  EXPECT_EQ(third.Value("xelo_tasks_finished_total", {{"kind", "fiscal"}, {"outcome", "done"}}), 2);
  EXPECT_EQ(third.Value("xelo_tasks", {{"state", "cancelled"}, {"kind", "fiscal"}}), 1);
}

TEST(ServerMetrics, LostLinkIsCountedAndTheRegisterShownDown) {
  TServerRig rig(1);
  rig.ExtraConfig = "status_poll_ms = 200\n";
  ASSERT_TRUE(rig.StartServer());
  // Makes a predicate for ScrapeUntil. want is captured by value because the returned lambda
  // outlives this call.
  const auto up = [](double want) {
    return [want](const TScrape& s) { return s.Value("xelo_register_up", {{"register", "till-1"}}) == want; };
  };
  ASSERT_TRUE(up(1)(ScrapeUntil(rig, up(1))));
  const TScrape before = Scrape(rig);
  EXPECT_EQ(before.Value("xelo_register_link_errors_total", {{"register", "till-1"}}), 0);
  rig.Sim().Stop();  // unplugged while idle
  // Down as soon as a call goes unanswered; counted once the call has failed.
  const TScrape down = ScrapeUntil(
      rig,
      [&](const TScrape& s) {
        return up(0)(s) && s.Value("xelo_register_link_errors_total", {{"register", "till-1"}}) >= 1;
      },
      30);
  ASSERT_EQ(down.Value("xelo_register_up", {{"register", "till-1"}}), 0);
  EXPECT_GE(down.Value("xelo_register_link_errors_total", {{"register", "till-1"}}), 1);
  // A link error is expected to count as a failed call too, so this total can be equal or higher
  // but not lower.
  EXPECT_GE(down.Value("xelo_register_call_failures_total", {{"register", "till-1"}}),
            down.Value("xelo_register_link_errors_total", {{"register", "till-1"}}));
  EXPECT_TRUE(rig.Call("GET", "/api/v1/registers").Json()["registers"][0]["last_error"].is_object());

  std::string error;
  // The server keeps running while its register comes back, so the link has to be restored by the
  // server itself.
  ASSERT_TRUE(rig.Sim().Start(&error)) << error;
  const TScrape back = ScrapeUntil(rig, up(1), 30);
  EXPECT_EQ(back.Value("xelo_register_up", {{"register", "till-1"}}), 1);
  EXPECT_GE(back.Value("xelo_register_reconnects_total", {{"register", "till-1"}}), 1);
}

}  // namespace
}  // namespace srvtest
