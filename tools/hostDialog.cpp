/*
 * Answers a driver's dialog request: converts its caption and message to UTF-8, shows them with
 * numbered buttons, obtains an answer and writes it into the request record. SetDialogPolicy
 * stores the policy that later callbacks read, so it belongs before the first dialog. Typed text
 * goes through ParseChoice, and text that means nothing brings the question back; the policy's
 * answer goes through ChooseAnswer, which falls back to DefaultAnswer. Buttons are bits of a mask,
 * and the printed list and the parser both number the offered ones from the lowest bit up.
 */
#include "tools/hostDialog.h"

#include <iconv.h>
#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <nlohmann/json.hpp>

#include "hostkit/hkRecords.h"
#include "tools/hostJson.h"
#include "tools/hostNames.h"

namespace host {

namespace {
TDialogPolicy gPolicy;
int gDialogs = 0;
// Atomic, so DialogOpen can be asked from another thread while the callback waits for input.
std::atomic<bool> gOpen{false};

std::string ToUtf8(std::string raw, const std::string& codePage) {
  iconv_t cd = iconv_open("UTF-8", codePage.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return raw;
  // A UTF-8 character takes at most four bytes, so text in a single-byte code page fits: two Latin
  // letters get 12 bytes, leave 10 unused and are cut to 2.
  std::string out(raw.size() * 4 + 4, '\0');
  char* in = raw.data();
  size_t inLeft = raw.size();
  char* to = out.data();
  size_t outLeft = out.size();
  size_t rc = iconv(cd, &in, &inLeft, &to, &outLeft);
  iconv_close(cd);
  // iconv moved only the pointers, so raw is still whole and is returned unconverted.
  if (rc == static_cast<size_t>(-1)) return raw;
  out.resize(out.size() - outLeft);
  return out;
}

bool Offered(uint16_t buttons, int bit) { return (buttons >> bit) & 1; }

int DefaultAnswer(uint16_t buttons) {
  for (int preferred : {2 /*OK*/, 0 /*Yes*/})
    if (Offered(buttons, preferred)) return ButtonAnswer(preferred);
  for (int bit = 0; bit < kButtonCount; ++bit)
    if (Offered(buttons, bit)) return ButtonAnswer(bit);
  return 1;  // no button offered: acknowledge
}

// A typed answer: a button name, a button's list number or an answer number
// prefixed with '#'. -1 when it means nothing.
int ParseChoice(const std::string& text, uint16_t buttons) {
  if (text.empty()) return -1;
  if (text[0] == '#') {
    char* end = nullptr;
    long v = std::strtol(text.c_str() + 1, &end, 10);
    // Checked against the range 0..255 only, not against the buttons: "#6" gives 6 whichever are
    // offered.
    return (*end == 0 && v >= 0 && v <= 255) ? static_cast<int>(v) : -1;
  }
  for (int bit = 0; bit < kButtonCount; ++bit)
    if (Offered(buttons, bit) && strcasecmp(text.c_str(), ButtonName(bit)) == 0) return ButtonAnswer(bit);
  if (std::isdigit(static_cast<unsigned char>(text[0]))) {
    int index = std::atoi(text.c_str()), seen = 0;
    // Counts offered buttons only: with mask 0x5, "2" picks bit 2, which the dialog printed as
    // [2]; "0" matches none.
    for (int bit = 0; bit < kButtonCount; ++bit)
      if (Offered(buttons, bit) && ++seen == index) return ButtonAnswer(bit);
  }
  return -1;
}
}  // namespace

void SetDialogPolicy(const TDialogPolicy& policy) { gPolicy = policy; }
int DialogCount() { return gDialogs; }
bool DialogOpen() { return gOpen; }

int ChooseAnswer(const std::string& wanted, uint16_t buttons) {
  int chosen = ParseChoice(wanted, buttons);
  // Answer 0 is valid (None), so only a negative value leads to the default.
  return chosen >= 0 ? chosen : DefaultAnswer(buttons);
}

void XELO_CALL DialogCallback(void*, int32_t number, int32_t, int32_t, void* request) {
  if (!request) return;
  auto* record = static_cast<XeloDialogRequest*>(request);
  ++gDialogs;
  const uint16_t buttons = record->Buttons;
  std::string caption = ToUtf8(hostkit::ShortText(record->Caption), gPolicy.CodePage);
  std::string message = ToUtf8(hostkit::ShortText(record->Message), gPolicy.CodePage);

  gOpen = true;
  // The person reads the dialog on the terminal; in JSON mode that is
  // standard error, standard output carries only the records.
  std::ostream& screen = gPolicy.Json ? std::cerr : std::cout;
  std::string offered;
  // An explicit array, so a dialog without buttons reports [] and not null.
  nlohmann::json names = nlohmann::json::array();
  int index = 0;
  for (int bit = 0; bit < kButtonCount; ++bit)
    if (Offered(buttons, bit)) {
      offered += " [" + std::to_string(++index) + "] " + ButtonName(bit);
      names.push_back(ButtonName(bit));
    }
  if (!gPolicy.Json || gPolicy.Interactive) {
    screen << "+-- dialog from instance " << number << ": " << DialogKindName(record->Kind)
           << (record->ShowHere ? ", show here" : "") << " " << std::string(20, '-') << "\n";
    if (!caption.empty()) screen << "| " << caption << "\n";
    screen << "| " << message << "\n";
    screen << "| buttons:" << (offered.empty() ? " (none)" : offered) << "\n";
  }

  int answer;
  if (gPolicy.Interactive) {
    for (;;) {
      screen << "+-- your answer (name or number, Enter = default): " << std::flush;
      std::string line;
      // At the end of input asking again would loop forever, so the policy answers.
      if (!std::getline(std::cin, line)) {
        answer = ChooseAnswer(gPolicy.Answer, buttons);
        break;
      }
      if (line.empty()) {
        answer = ChooseAnswer(gPolicy.Answer, buttons);
        break;
      }
      // ParseChoice rather than ChooseAnswer: a typing error must not silently become the default
      // answer.
      answer = ParseChoice(line, buttons);
      if (answer >= 0) break;
      screen << "|   not one of the buttons\n";
    }
  } else {
    answer = ChooseAnswer(gPolicy.Answer, buttons);
  }
  if (gPolicy.Json) {
    nlohmann::json line = {{"type", "dialog"},
                           {"instance", number},
                           {"kind", DialogKindName(record->Kind)},
                           {"showHere", record->ShowHere != 0},
                           {"caption", caption},
                           {"message", message},
                           {"buttons", names},
                           {"answer", answer},
                           {"answerName", AnswerName(answer)},
                           {"interactive", gPolicy.Interactive}};
    EmitJson(line);
  } else {
    std::cout << "+-- answered " << AnswerName(answer) << " (" << answer << ")"
              << (gPolicy.Interactive ? "" : ", not interactive") << "\n"
              << std::flush;
  }
  gOpen = false;
  // The callback returns nothing; the driver gets the answer through this field.
  record->Result = answer;
}

}  // namespace host
