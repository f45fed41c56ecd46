#pragma once
// The programming document the host passes to XeloProgram: the clock, the
// tax positions and the department names of the register.
#include <memory>
#include <string>

#include "common/uXml.h"
#include "fpCommon/document/uXMLcommon.h"
#include "fpCommon/document/ufpReceipt.h"

// Present: set the register's clock to the computer's local time.
class TProgramDateTime_Tag : public T_Tag {
 public:
  using T_Tag::T_Tag;
  XELO_TAG_ATTR_KEPT(Source)
};

// A department (section) name to program.
class TDepartment_Tag : public T_Tag {
 public:
  using T_Tag::T_Tag;
  XELO_TAG_ATTR(Number)
  XELO_TAG_ATTR(Name)
};
using TarDepartment_Tag = T_TagList<TDepartment_Tag>;

// The departments to program (direct Department children).
class TProgramDepartments_Tag : public T_Tag {
 public:
  using T_Tag::T_Tag;
  XELO_TAG_ATTR_KEPT(DefaultDepartmentName)
  const TarDepartment_Tag& Departments() const { return departments_; }

 private:
  TarDepartment_Tag departments_ = TarDepartment_Tag::Collect(Node(), "Department", this);
};

// The root element ProgramFR.
class TProgramFR_Tag : public T_Tag {
 public:
  using T_Tag::T_Tag;
  XELO_TAG_CHILD(TProgramDateTime_Tag, ProgramDateTime)
  XELO_TAG_CHILD(TProgramDepartments_Tag, ProgramDepartments)
  // The Tax children of the first ProgramTaxes element, in document order.
  const TarTax_Tag& Taxes() const { return taxes_; }

 private:
  TarTax_Tag taxes_ = TarTax_Tag::CollectIn(Node(), "ProgramTaxes", "Tax", this);
};

// The loader of a programming document.
class TProgramFR {
 public:
  // Always constructed. The tree is built whenever there is a root element,
  // even one with another name (then `error` says so and the caller stops).
  TProgramFR(const char* xmlText, std::string& error);
  ~TProgramFR();
  TProgramFR(const TProgramFR&) = delete;
  TProgramFR& operator=(const TProgramFR&) = delete;

  // The warning about characters code page 866 cannot carry; "" when none.
  const std::string& Unprintable() const { return unprintable_; }

  const TProgramFR_Tag* Root() const { return root_.get(); }
  xml::TXmlNode RootNode() const { return doc_.Root(); }

 private:
  xml::TXmlDoc doc_;  // declared first: the tree points into it
  std::string unprintable_;
  std::unique_ptr<TProgramFR_Tag> root_;
};
