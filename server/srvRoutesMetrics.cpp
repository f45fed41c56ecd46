// The service's own state: health and the Prometheus metrics.
#include <algorithm>
#include <functional>

#include "srvApi.h"
#include "srvService.h"

namespace srv {

// The HTTP code follows the store alone: a failing database gives 503, while registers that are
// offline only lower the online count. With three registers, one of them offline, and a healthy
// store, the answer is 200 with total 3 and online 2.
void TService::Health(const httplib::Request&, httplib::Response& res) {
  int online = 0;
  // Each summary must hold "online" as a boolean, since get<bool>() throws on a missing or
  // differently typed value.
  for (auto& r : registers_) online += r->Summary()["online"].get<bool>() ? 1 : 0;
  const bool db = store_.Healthy();
  Reply(res, db ? 200 : 503,
        {{"status", db ? "ok" : "degraded"},
         {"database", db ? "ok" : "failing"},
         {"database_bytes", store_.SizeBytes()},
         {"registers", {{"total", registers_.size()}, {"online", online}}}});
}

void TService::Metrics(const httplib::Request&, httplib::Response& res) {
  // The version names the Prometheus text format, by which a scraper picks its parser; it is not
  // this service's version.
  res.set_content(MetricsText(), "text/plain; version=0.0.4; charset=utf-8");
}

// Builds the whole exposition for one scrape. The text format wants a family's samples together
// under its header, so each Family call comes before its own samples and no other family is opened
// in between.
std::string TService::MetricsText() {
  TExposition out;
  metrics_.Write(out);
  out.Family("xelo_tasks", "gauge", "Tasks in the store by state and kind.");
  for (const auto& c : store_.CountByStateAndKind())
    out.Sample("xelo_tasks", {{"state", Name(c.State)}, {"kind", Name(c.Kind)}}, static_cast<double>(c.Count));

  out.Family("xelo_store_size_bytes", "gauge", "Size of the task store on disk (database and write-ahead log).");
  out.Sample("xelo_store_size_bytes", {}, static_cast<double>(store_.SizeBytes()));

  // Gauges are taken once per register, before any register family is written. The loops below run
  // family by family, so asking inside them would repeat the call and could mix readings from
  // different moments in one scrape.
  std::vector<std::pair<std::string, TRegister::TGauges>> regs;
  for (auto& r : registers_) regs.emplace_back(r->Id(), r->Gauges());
  using TGet = std::function<std::optional<double>(const TRegister::TGauges&)>;
  // Writes one family across the registers. A getter that returns nothing leaves out that
  // register's sample, though the family's header is still written.
  const auto family = [&](const char* name, const char* type, const char* help, const TGet& get) {
    out.Family(name, type, help);
    for (const auto& [id, g] : regs)
      if (const auto v = get(g)) out.Sample(name, {{"register", id}}, *v);
  };
  family("xelo_register_up", "gauge", "1 while the register's driver instance is started and answering, else 0.",
         [](const auto& g) { return std::optional<double>(g.Up ? 1 : 0); });
  family("xelo_register_call_failures_total", "counter", "Driver calls on the register that returned an error.",
         [](const auto& g) { return std::optional<double>(static_cast<double>(g.CallFailures)); });
  family("xelo_register_link_errors_total", "counter",
         "Driver calls that failed because the register was not reached (port, line, no answer).",
         [](const auto& g) { return std::optional<double>(static_cast<double>(g.LinkErrors)); });
  family("xelo_register_reconnects_total", "counter",
         "Attempts to start the register's driver instance again after the link was lost.",
         [](const auto& g) { return std::optional<double>(static_cast<double>(g.Reconnects)); });
  // Keeps unknown apart from zero: an empty value yields no sample, while a known 0 is exported as
  // 0.
  const auto maybe = [](const std::optional<int64_t>& v) {
    return v ? std::optional<double>(static_cast<double>(*v)) : std::nullopt;
  };
  family("xelo_register_shift_age_seconds", "gauge",
         "Age of the open shift as far as the server saw it open; absent while the shift is closed or unknown.",
         [&](const auto& g) { return maybe(g.ShiftAge); });
  family("xelo_register_ofd_unsent_documents", "gauge", "Documents the register has not sent to the OFD yet.",
         [&](const auto& g) { return maybe(g.OfdUnsent); });
  family("xelo_register_ofd_queue_age_seconds", "gauge",
         "Age of the oldest document not sent to the OFD; 0 when none waits.",
         [&](const auto& g) { return maybe(g.OfdAge); });
  // The limit from the register's configuration, so that an alert compares
  // each register's queue with its own limit rather than with one figure.
  out.Family("xelo_register_ofd_warning_seconds", "gauge",
             "Age of the oldest unsent document past which the register warns (OFDunSendWrn); 0: no warning.");
  // Taken from the configuration rather than the gauges, so the limit is exported whatever state
  // the register is in. Hours become seconds and a negative setting becomes 0: 24 gives 86400, -1
  // gives 0.
  for (const auto& rc : config_.Registers)
    out.Sample("xelo_register_ofd_warning_seconds", {{"register", rc.Id}},
               static_cast<double>(std::max<int64_t>(0, OfdWarnHours(rc)) * 3600));
  // The raw flags are exported as one number, so several can show at once: 3 means out and low
  // together, where PaperState would say only "out".
  family("xelo_register_paper_status", "gauge",
         "The register's paper flags: 0 ok, bit 0 out, bit 1 low, bit 2 cover open, bit 7 printer error.",
         [&](const auto& g) { return maybe(g.Paper); });
  return out.Text();
}

}  // namespace srv
