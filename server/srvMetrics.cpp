/*
 * Keeps counts of finished tasks and their durations in memory and renders them as exposition
 * text. TTaskMetrics holds the counters and one THistogram per kind behind a single mutex, since
 * THistogram and TExposition take no lock themselves. Its Write announces a family and then adds
 * its samples, so the text builds up in call order. Sample values and bucket bounds pass through
 * Number, label values through EscapeLabelValue.
 */
#include "srvMetrics.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace srv {
namespace {

std::string Number(double v) {
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (std::isnan(v)) return "NaN";
  char buf[40];
  // Whole numbers print as integers, so 1000000 comes out in full and not as the 1e+06 that %g
  // gives. The 1e15 limit keeps the cast within long long.
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    return buf;
  }
  // The shortest text that reads back as the same number (0.1, not 0.10000000000000001).
  for (int precision = 6; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

// HELP text: backslash and line feed escaped.
std::string EscapeHelp(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

constexpr TTaskState kOutcomes[] = {kDone, kFailed, kCancelled, kExpired};

}  // namespace

std::string EscapeLabelValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

void TExposition::Family(const std::string& name, const char* type, const std::string& help) {
  text_ += "# HELP " + name + " " + EscapeHelp(help) + "\n# TYPE " + name + " " + type + "\n";
}

void TExposition::Sample(const std::string& name, const TLabels& labels, double value) {
  text_ += name;
  if (!labels.empty()) {
    text_ += '{';
    for (size_t i = 0; i < labels.size(); ++i) {
      if (i) text_ += ',';
      text_ += labels[i].first + "=\"" + EscapeLabelValue(labels[i].second) + "\"";
    }
    text_ += '}';
  }
  text_ += ' ' + Number(value) + '\n';
}

// counts_ is sized from bounds_, not from the parameter, which has been moved from by then; this
// relies on bounds_ being declared before counts_.
THistogram::THistogram(std::vector<double> bounds) : bounds_(std::move(bounds)), counts_(bounds_.size() + 1, 0) {}

void THistogram::Observe(double value) {
  // Finds the first bound not below the value, so the bounds must ascend. With bounds 0.05, 0.1
  // and 0.25, a value of 0.1 lands in bucket 1, and 3 in bucket 3, past the last bound.
  size_t i = 0;
  while (i < bounds_.size() && value > bounds_[i]) ++i;
  ++counts_[i];
  sum_ += value;
  ++count_;
}

std::vector<uint64_t> THistogram::Cumulative() const {
  std::vector<uint64_t> out(counts_.size());
  uint64_t total = 0;
  for (size_t i = 0; i < counts_.size(); ++i) out[i] = total += counts_[i];
  return out;
}

void THistogram::Write(TExposition& out, const std::string& name, const TExposition::TLabels& labels) const {
  const auto cumulative = Cumulative();
  for (size_t i = 0; i < cumulative.size(); ++i) {
    auto l = labels;
    // The bucket after the last bound is +Inf. It equals _count, as Observe raises one bucket and
    // count_ together.
    l.emplace_back("le", i < bounds_.size() ? Number(bounds_[i]) : "+Inf");
    out.Sample(name + "_bucket", l, static_cast<double>(cumulative[i]));
  }
  out.Sample(name + "_sum", labels, sum_);
  out.Sample(name + "_count", labels, static_cast<double>(count_));
}

const std::vector<double> kTaskDurationBounds = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120};

TTaskMetrics::TTaskMetrics(const std::vector<TTaskKind>& kinds) {
  // Every series exists from the start, so a rate over the first task is right.
  for (const TTaskKind k : kinds) {
    for (const TTaskState o : kOutcomes) finished_[{Name(k), Name(o)}] = 0;
    durations_.emplace(Name(k), THistogram(kTaskDurationBounds));
  }
}

void TTaskMetrics::Finished(TTaskKind kind, TTaskState outcome) {
  std::lock_guard<std::mutex> lock(mu_);
  ++finished_[{Name(kind), Name(outcome)}];
}

void TTaskMetrics::Duration(TTaskKind kind, double seconds) {
  std::lock_guard<std::mutex> lock(mu_);
  // A kind not given to the constructor gets its histogram here; for a known one try_emplace
  // leaves the existing counts alone.
  durations_.try_emplace(Name(kind), kTaskDurationBounds).first->second.Observe(seconds);
}

void TTaskMetrics::Write(TExposition& out) const {
  std::lock_guard<std::mutex> lock(mu_);
  out.Family("xelo_tasks_finished_total", "counter", "Tasks that ended since the server started, by kind and outcome.");
  for (const auto& [key, n] : finished_)
    out.Sample("xelo_tasks_finished_total", {{"kind", key.first}, {"outcome", key.second}}, static_cast<double>(n));
  out.Family("xelo_task_duration_seconds", "histogram",
             "Time a task spent at its register, from its start to its end, by kind.");
  for (const auto& [kind, h] : durations_) h.Write(out, "xelo_task_duration_seconds", {{"kind", kind}});
}

}  // namespace srv
