#include "fpCommon/result/uHistory.h"

#include <climits>
#include <cstdio>

#include "common/uClock.h"

THistoryIntf::THistoryIntf(int32_t capacity) : capacity_(capacity <= 0 ? INT32_MAX : capacity) {}

void THistoryIntf::AddItem(TItem item) {
  std::lock_guard<std::mutex> g(lock_);
  items_.push_back(std::move(item));
  if (items_.size() > static_cast<size_t>(capacity_)) items_.erase(items_.begin());
}

std::vector<THistoryIntf::TItem> THistoryIntf::GetItems() const {
  std::lock_guard<std::mutex> g(lock_);
  return items_;
}

int THistoryIntf::Count() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int>(items_.size());
}

void THistoryXML::AddNode(const xml::TXmlNode& element) {
  auto doc = std::make_shared<xml::TXmlDoc>();
  doc->DocumentNode().AppendCopy(element);
  AddItem(std::move(doc));
}

xml::TXmlDoc THistoryXML::BuildXml(const std::string& rootName) const {
  xml::TXmlDoc out;
  out.Create(rootName);
  for (const auto& item : GetItems()) {
    if (!item || !item->Root()) continue;  // a failed copy is skipped
    out.Root().AppendCopy(item->Root());
  }
  return out;
}

void TErrorsHistory::AddError(int32_t code, const std::string& text) {
  xml::TXmlDoc tmp;
  tmp.Create("Error");
  const TLocalTime t = ClockLocalNow();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
  tmp.Root().SetAttr("dateTime", buf);
  tmp.Root().SetAttrInt("errorCode", code);
  tmp.Root().SetAttr("errorText", text);
  AddNode(tmp.Root());
}
