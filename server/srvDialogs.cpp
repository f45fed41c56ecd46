/*
 * Answers the driver's dialogs with cancel and keeps their texts. While a TDialogLog lives,
 * gDialogs on its thread points to it, and AnswerDialog adds the decoded caption and message
 * there. Logs nest, so they must end in reverse order on the thread that made them.
 */
#include "srvDialogs.h"

#include <algorithm>
#include <cstring>

#include "hostkit/hkRecords.h"

namespace srv {
namespace {

thread_local TDialogLog* gDialogs = nullptr;

// Windows-1251 bytes 0x80..0xBF as Unicode code points (0xC0..0xFF are
// U+0410..U+044F); 0x98 is unassigned and kept as U+FFFD.
const char16_t kCp1251High[64] = {0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030,
                                  0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C,
                                  0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C,
                                  0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
                                  0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1,
                                  0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
                                  0x0458, 0x0405, 0x0455, 0x0457};

// Three bytes are enough for every code point DialogText passes, as none exceeds U+FFFF. U+0410
// becomes D0 90.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string DialogText(const unsigned char* field, size_t capacity) {
  std::string out;
  for (const char c : hostkit::ShortText(field, capacity)) {
    const auto b = static_cast<unsigned char>(c);
    // From 0xC0 up the letters run in Unicode order, so 0xE0 becomes 0x0410 + 0x20 = U+0430.
    AppendUtf8(out, b < 0x80 ? b : b < 0xC0 ? kCp1251High[b - 0x80] : char32_t(0x0410 + (b - 0xC0)));
  }
  return out;
}

TDialogLog::TDialogLog() : outer_(gDialogs) { gDialogs = this; }
TDialogLog::~TDialogLog() { gDialogs = outer_; }

void TDialogLog::Add(const std::string& text) {
  // Only a repeat in a row is dropped: A, A, B, A is kept as A, B, A. Once the log is full, later
  // texts are lost and the earliest stay.
  if (!texts_.empty() && texts_.back() == text) return;
  if (texts_.size() < kMaxDialogs) texts_.push_back(text);
}

void XELO_CALL AnswerDialog(void*, int32_t, int32_t, int32_t, void* request) {
  if (!request) return;
  XeloDialogRequest r;
  std::memcpy(&r, request, sizeof r);
  if (gDialogs) {
    const std::string caption = DialogText(r.Caption, sizeof r.Caption);
    const std::string message = DialogText(r.Message, sizeof r.Message);
    gDialogs->Add(caption.empty() ? message : caption + ": " + message);
  }
  // What a host without a callback answers: the driver's behaviour stays
  // the same, only the text is kept.
  r.Result = XeloAnswerCancel;
  // The answer was set in a local copy; without copying it back the driver would not see it.
  std::memcpy(request, &r, sizeof r);
}

}  // namespace srv
