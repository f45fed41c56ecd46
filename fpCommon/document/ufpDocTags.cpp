/*
 * Scans custom properties in order and returns the first match's Data, so later duplicates are
 * ignored.
 */
#include "fpCommon/document/ufpDocTags.h"

std::string TCustomProperties_Tag::FindCustomProp(std::string_view name) const {
  for (const TCustomProp_Tag& prop : customProps_) {
    if (SameText(TrimBlanks(prop.Name(kOptional).TagText()), name)) return prop.Data(kOptional).TagText();
  }
  return "";
}
