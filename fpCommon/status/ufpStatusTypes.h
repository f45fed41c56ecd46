#pragma once
// Status fields: each knows whether the host asked for it, whether this call
// filled it, its default and how it shows itself in the log.
#include <cstdint>
#include <string>

class TLog;

// A date and time as the status record carries it (local time).
struct TfpDateTime {
  int Year = 1899, Month = 12, Day = 30, Hour = 0, Minute = 0, Second = 0, MSec = 0;

  // Whole days since 1899-12-30.
  int32_t Days() const;
  // Milliseconds since midnight.
  int32_t MSecOfDay() const;
  // "yyyy-mm-dd hh:nn:ss".
  std::string Text() const;
  // The clock's current local time.
  static TfpDateTime Now();
  bool operator==(const TfpDateTime&) const = default;
};

// Where and how a field lands in the host's record.
struct TStatusSlot {
  uint32_t Mask;    // bit of NeededFields / FilledFields
  uint32_t Offset;  // byte offset in XeloStatus
  uint32_t Width;   // bytes; 0 for the XML buffer, which is copied elsewhere
  bool Inverted;    // Booleans written negated (NotReady, CannotPrintUnfisc)
};

class TfpStatusField {
 public:
  TfpStatusField(TLog* log, const char* className, const TStatusSlot& slot);
  virtual ~TfpStatusField() = default;
  TfpStatusField(const TfpStatusField&) = delete;
  TfpStatusField& operator=(const TfpStatusField&) = delete;

  TLog* Log;               // borrowed, may be null
  bool Requested = false;  // the host asked for the field
  bool Filled = false;     // the field holds a value for this call

  // Stores the default (in the overrides), logs it and marks the field filled.
  virtual void SetDefault();
  // The value as text for the log.
  virtual std::string ValueText() const = 0;
  // The value encoded for the record slot (Slot().Width bytes).
  virtual std::string RecordBytes() const = 0;

  // The class name after its first "_".
  std::string FieldName() const { return name_; }
  const TStatusSlot& Slot() const { return slot_; }

 private:
  std::string name_;
  TStatusSlot slot_;
};

class TfpStatusFieldBL : public TfpStatusField {
 public:
  using TfpStatusField::TfpStatusField;
  bool Value = false;
  void SetValue(bool v) {
    Value = v;
    Filled = true;
  }
  std::string ValueText() const override { return Value ? "True" : "False"; }
  std::string RecordBytes() const override;
};

class TfpStatusFieldI : public TfpStatusField {
 public:
  using TfpStatusField::TfpStatusField;
  int32_t Value = 0;
  void SetValue(int32_t v) {
    Value = v;
    Filled = true;
  }
  std::string ValueText() const override { return std::to_string(Value); }
  // Little-endian in the slot's width; a 2-byte slot holds 0..65535.
  std::string RecordBytes() const override;
};

enum TfpShiftState : uint8_t { ssClosed = 0, ssOpened = 1, ssOpened24hExceeded = 2 };

class TfpStatusFieldSS : public TfpStatusField {
 public:
  using TfpStatusField::TfpStatusField;
  TfpShiftState Value = ssClosed;
  void SetValue(TfpShiftState v) {
    Value = v;
    Filled = true;
  }
  std::string ValueText() const override;
  std::string RecordBytes() const override;
};

class TfpStatusFieldUS : public TfpStatusField {
 public:
  using TfpStatusField::TfpStatusField;
  std::string Value;  // UTF-8
  void SetValue(const std::string& v) {
    Value = v;
    Filled = true;
  }
  std::string ValueText() const override { return Value; }
  // Length byte and the text cut to 255, then to the slot's width - 1 bytes.
  std::string RecordBytes() const override;
};

class TfpStatusFieldI6 : public TfpStatusField {
 public:
  using TfpStatusField::TfpStatusField;
  int64_t Value = 0;
  void SetValue(int64_t v) {
    Value = v;
    Filled = true;
  }
  std::string ValueText() const override { return std::to_string(Value); }
  std::string RecordBytes() const override;
};

class TfpStatusFieldDT : public TfpStatusField {
 public:
  using TfpStatusField::TfpStatusField;
  TfpDateTime Value;
  void SetValue(const TfpDateTime& v) {
    Value = v;
    Filled = true;
  }
  std::string ValueText() const override { return Value.Text(); }
  // Days since 1899-12-30, then milliseconds since midnight.
  std::string RecordBytes() const override;
};
