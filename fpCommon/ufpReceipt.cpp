/*
 * Builds a receipt item's custom data list, one entry per child node of CustomData.
 */
#include "fpCommon/ufpReceipt.h"

TarItemCustomData_Tag TItem_Tag::CollectCustomData() const {
  TarItemCustomData_Tag list;
  for (const xml::TXmlNode& c : Node().Child("CustomData").ChildNodes())
    list.Add(std::make_unique<TItemCustomData_Tag>(c, this));
  return list;
}
