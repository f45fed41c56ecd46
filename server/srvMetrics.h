// Metrics in the Prometheus text exposition format (version 0.0.4): what
// the server counts in memory and the writer of the text.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "srvTaskTypes.h"

namespace srv {

// A label value as the text format wants it: backslash, double quote and
// line feed escaped.
std::string EscapeLabelValue(const std::string& value);

// Writes metric families one after another: each Family line pair (# HELP,
// # TYPE) then its samples.
class TExposition {
 public:
  using TLabels = std::vector<std::pair<std::string, std::string>>;
  void Family(const std::string& name, const char* type, const std::string& help);
  // One sample; name is the family's or, for a histogram, its _bucket,
  // _sum or _count series.
  void Sample(const std::string& name, const TLabels& labels, double value);
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// Observations counted into buckets by upper bound (cumulative, as the
// format has them) with their sum and count.
class THistogram {
 public:
  explicit THistogram(std::vector<double> bounds);
  void Observe(double value);
  const std::vector<double>& Bounds() const { return bounds_; }
  // Observations at or below each bound; the last entry is every observation (+Inf).
  std::vector<uint64_t> Cumulative() const;
  double Sum() const { return sum_; }
  uint64_t Count() const { return count_; }
  // Writes the _bucket, _sum and _count samples with the labels given.
  void Write(TExposition& out, const std::string& name, const TExposition::TLabels& labels) const;

 private:
  std::vector<double> bounds_;
  std::vector<uint64_t> counts_;  // per bucket, not cumulative; one more for +Inf
  double sum_ = 0;
  uint64_t count_ = 0;
};

// Upper bounds of the task duration histogram in seconds: a drawer or a
// display line (tens of milliseconds) up to a long report at a slow line.
extern const std::vector<double> kTaskDurationBounds;

// The task counters of this run of the server.
class TTaskMetrics {
 public:
  explicit TTaskMetrics(const std::vector<TTaskKind>& kinds);
  // A task reached done, failed, cancelled or expired.
  void Finished(TTaskKind kind, TTaskState outcome);
  // A task's time at the register, from its start to its end.
  void Duration(TTaskKind kind, double seconds);
  void Write(TExposition& out) const;

 private:
  mutable std::mutex mu_;
  // By the labels' texts, so that the series come out in their order.
  std::map<std::pair<std::string, std::string>, uint64_t> finished_;
  std::map<std::string, THistogram> durations_;
};

}  // namespace srv
