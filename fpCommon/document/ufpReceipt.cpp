/*
 * Builds an item's CustomData list on the first call and keeps it, even when empty, for later
 * calls.
 */
#include "fpCommon/document/ufpReceipt.h"

const TarItemCustomData_Tag& TItem_Tag::CustomData() const {
  if (!customData_) {
    customData_.emplace();
    for (const xml::TXmlNode& c : Node().Child("CustomData").ChildNodes())
      customData_->Add(std::make_unique<TItemCustomData_Tag>(c, this));
  }
  return *customData_;
}
