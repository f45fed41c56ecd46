#pragma once
// Reading a host document into its plan (uPlan.h). Each reader takes the
// document's values in the order the register gets them and raises what the
// document model raises for a value it cannot read, so the first fault in
// sending order is the one reported. A check made on the way ends the reading
// with a stop in the plan, where the sending will end.
#include <cstdint>
#include <optional>

#include "device/uPlan.h"

class TFiscalDocument_Tag;
class TOperator_Tag;
class TItem_Tag;
class TUnfiscal_Tag;

// Sale or return, by document type; false for a type no receipt is made of.
bool ReceiptKind(const TFiscalDocument_Tag& doc, bool& isReturn);

// --- the cashier --------------------------------------------------------------
// The name, read now.
TPlanCashier ReadCashier(const TOperator_Tag& cashier);
// The name, or the failure of reading it, for documents that need it only
// when the shift is closed.
TPlanCashier ReadCashierWhenNeeded(const TOperator_Tag& cashier);

// --- documents (uPlanRead.cpp) --------------------------------------------------
// A sale, return or FFD 1.1+ correction receipt whose type and item taxes
// have been checked.
TReceiptPlan ReadReceiptPlan(const TFiscalDocument_Tag& doc, const TPlanRegister& reg);
// The FFD 1.05 correction receipt.
TCorrectionPlan ReadCorrectionPlan(const TFiscalDocument_Tag& doc);
// Cash paid in or taken out.
TCashPlan ReadCashPlan(const TFiscalDocument_Tag& doc);

// --- receipt items (uPlanReadItems.cpp) -------------------------------------
TItemPlan ReadItemPlan(const TItem_Tag& item, const TPlanRegister& reg);
// The additional requisites from the item's TLV; nullopt when it gives none.
std::optional<TrecRawTLVtags> ReadItemRequisites(const TItem_Tag& item, bool ffd12);
// What the code check of a marked item takes.
TMarkingCheckValues ReadMarkingCheck(const TItem_Tag& item);
// The quantity field's values: unit type, parts per package and quantity.
TItemFieldValues ReadQuantityValues(const TItem_Tag& item);

// --- non-fiscal blocks (uPlanReadUnfiscal.cpp) ------------------------------
// The instructions of an Unfiscal element (none: an empty plan).
TUnfiscalPlan ReadUnfiscalPlan(const TUnfiscal_Tag* element, const TPlanRegister& reg);
// An embedded block ahead of (`before`) or behind its element, by Position;
// empty when it is not printed there.
TUnfiscalPlan ReadUnfiscalPlanAt(const TUnfiscal_Tag* element, bool before, const TPlanRegister& reg);

// The longest pause a Wait instruction may ask for, in milliseconds: the
// pause holds the instance's lock.
inline constexpr int64_t kMaxWaitMs = 60000;
