#pragma once
// FFD attributes of a receipt item given by the host as a small XML tree
// (RawTLVAttributes): read into TTLVtag objects, searched by tag and encoded
// as binary TLV for the register.
//
//   <RawTLVAttributes>
//     <TLVU08 Id="1222" Value="2"/>
//     <STLV Id="1224"><TLVSTR Id="1171" Value="+79990001122"/></STLV>
//   </RawTLVAttributes>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/uXml.h"
#include "fpCommon/document/uPresence.h"
#include "fpCommon/tlv/uTLVUtils.h"

// Value kinds; the index is the kind number and the name the XML element.
enum TTLVKind : uint8_t {
  tkTLVSTR = 0,   // text, sent in code page 866
  tkTLVU08 = 1,   // 0..255, 1 byte
  tkTLVU16 = 2,   // 0..65535, 2 bytes little-endian
  tkTLVU32 = 3,   // 0..4294967295, 4 bytes little-endian
  tkTLVTIME = 4,  // XML date-time, seconds since 1970 in 4 bytes
  tkSTLV = 5,     // structure of child attributes
  tkTLVBIN = 6,   // hexadecimal text, two digits a byte
};
// Element name of a kind ("TLVSTR" ...); "" outside the table.
std::string TLVKindName(uint8_t kind);

class ITLVtag;
using PTLVtag = std::shared_ptr<ITLVtag>;

// One FFD attribute. Readers and Encode raise TTlvError on a malformed value.
class ITLVtag {
 public:
  virtual ~ITLVtag() = default;
  // FFD tag number.
  virtual int32_t Tag() const = 0;
  // Value kind (TTLVKind).
  virtual uint8_t Kind() const = 0;
  // The value as written in the XML (UTF-8).
  virtual std::string AsString() const = 0;
  // The value as a signed 64-bit decimal integer.
  virtual int64_t AsUInt() const = 0;
  // The value as an XML date-time.
  virtual xml::TXmlDateTime AsTime() const = 0;
  // The value decoded from hexadecimal.
  virtual std::string AsBinary() const = 0;
  // The encoded value bytes; a structure gives its children's records only
  // when withChildren is set.
  virtual std::string Encode(bool withChildren) const = 0;
  virtual int ChildCount() const = 0;
  // Child n (from 0); null when out of range.
  virtual PTLVtag Child(int n) const = 0;
  // Appends a child and returns it.
  virtual PTLVtag AddChild(PTLVtag child) = 0;
  // This attribute or the first one with the tag below it (depth-first).
  // Missing: raises "Mandatory TLV tag %d is not found" when required; when
  // optional, a placeholder with IsAbsent() and the default value is given.
  virtual PTLVtag Find(int32_t tag, TPresence presence = kRequired,
                       const std::string& defaultValue = std::string()) = 0;
  // True for a placeholder standing for a tag that was not found.
  virtual bool IsAbsent() const = 0;
};

class TTLVtag : public ITLVtag, public std::enable_shared_from_this<TTLVtag> {
 public:
  TTLVtag(int32_t tag, uint8_t kind, std::string value, bool isAbsent = false);

  int32_t Tag() const override { return tag_; }
  uint8_t Kind() const override { return kind_; }
  std::string AsString() const override { return value_; }
  int64_t AsUInt() const override;
  xml::TXmlDateTime AsTime() const override;
  std::string AsBinary() const override;
  std::string Encode(bool withChildren) const override;
  int ChildCount() const override { return static_cast<int>(children_.size()); }
  PTLVtag Child(int n) const override;
  PTLVtag AddChild(PTLVtag child) override;
  PTLVtag Find(int32_t tag, TPresence presence = kRequired, const std::string& defaultValue = std::string()) override;
  bool IsAbsent() const override { return isAbsent_; }

 private:
  int32_t tag_;
  uint8_t kind_;
  std::string value_;
  bool isAbsent_;
  std::vector<PTLVtag> children_;
};

// A structure with the tag, filled from the child elements of `element`
// (an item's RawTLVAttributes; a null node gives an empty structure). Element
// names are compared without regard to case; unknown elements are skipped.
// Items use tag 1059.
PTLVtag ReadRawTLV(int32_t tag, const xml::TXmlNode& element);

// Seconds since 1970-01-01 00:00 of a date-time (no time zone applied).
int64_t UnixSeconds(const xml::TXmlDateTime& t);
