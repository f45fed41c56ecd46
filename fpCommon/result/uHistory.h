#pragma once
// A bounded list of the last errors of an instance, kept as XML elements.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/uXml.h"

// Items are shared references to owned documents, oldest first.
class THistoryIntf {
 public:
  explicit THistoryIntf(int32_t capacity);
  virtual ~THistoryIntf() = default;
  using TItem = std::shared_ptr<xml::TXmlDoc>;
  void AddItem(TItem item);
  std::vector<TItem> GetItems() const;
  int Count() const;
  int32_t Capacity() const { return capacity_; }

 private:
  int32_t capacity_;
  mutable std::mutex lock_;
  std::vector<TItem> items_;
};

class THistoryXML : public THistoryIntf {
 public:
  using THistoryIntf::THistoryIntf;
  // Keeps a deep copy of the element.
  void AddNode(const xml::TXmlNode& element);
  // A new document whose root `rootName` holds copies of every item.
  xml::TXmlDoc BuildXml(const std::string& rootName) const;
};

class TErrorsHistory : public THistoryXML {
 public:
  using THistoryXML::THistoryXML;
  void AddError(int32_t code, const std::string& text);
  xml::TXmlDoc GetLastErrorsXml() const { return BuildXml("LastErrors"); }
};
