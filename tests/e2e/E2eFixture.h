#pragma once
// End-to-end fixture: the register simulator on a pseudo-terminal and the
// driver's exported functions pointed at it through PortPath.
//
//   class MyTest : public e2e::TE2eTest {};
//   TEST_F(MyTest, Something) {
//     Sim().Modify([](sim::TRegisterState& s) { s.ShiftOpen = true; });  // or edit SimConfig before StartSim()
//     ASSERT_EQ(Init(), 0);                   // starts the simulator when not running
//     XeloStatus st = NewStatus();
//     EXPECT_EQ(XeloGetStatus(Number, &st, 0x100), 0);
//     EXPECT_TRUE(LogHas("Модель ККТ: "));    // closes nothing; polls the log files
//   }
//
// Dialogs the driver shows arrive in Dialogs(); OnDialog may answer them
// (its return value is written into the record's Result) and may change the
// simulator, e.g. to empty the OFD queue after the third error dialog.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "TestParams.h"
#include "Xelo.h"
#include "common/uCommon.h"
#include "device/uProto.h"
#include "export/XeloProtoFactory.h"
#include "export/XeloRegistry.h"
#include "fpCommon/status/ufpStatus.h"
#include "fpCommon/texts/ufpOFDdialogs.h"
#include "sim/Simulator.h"
#include "support/GTestFolders.h"

namespace e2e {

// One dialog request as the host received it (texts converted to UTF-8).
struct TDialogSeen {
  int32_t Number = 0;
  std::string Caption;
  std::string Message;
  int Kind = 0;
  int ShowHere = 0;
  int Buttons = 0;
  int32_t Param = 0;
};

class TE2eTest : public ::testing::Test {
 public:
  // Instance number used by Init/Done.
  int32_t Number = 1;
  // Simulator configuration used by StartSim (edit before the first Init).
  sim::TConfig SimConfig;
  // Extra driver parameters (name -> value), written as Parameter elements.
  std::map<std::string, std::string> Params;
  // ProtocolVersion of the parameters XML.
  int ProtocolVersion = 32;
  // Pass the dialog callback to XeloInit (false: the host registers none).
  bool WithCallback = true;
  // Answers a dialog; returns the dialog result (default 1, "Ok").
  std::function<int(const TDialogSeen&)> OnDialog;
  // Link time-outs of the driver, short so that a silent register costs
  // little; set before Init.
  TLinkTimeouts LinkTimeouts = ShortLinkTimeouts();

 protected:
  void SetUp() override {
    Current() = this;
    // Tests use a scratch folder of their own for the logs.
    logs_ = std::make_unique<support::TTestDir>("xelo_e2e", support::TKeep::OnFailure);
    LogsDir = logs_->Dir();
    SetOfdRetryPauseMs(20);
    Params["LogLevel"] = "5";
    XeloRegisterProtoClass();
  }

  void TearDown() override {
    if (initialized_) Done();
    if (sim_) sim_->Stop();
    sim_.reset();
    SetOfdRetryPauseMs(1000);
    TProto::SetLinkTimeoutsOverride(std::nullopt);
    Current() = nullptr;
    logs_.reset();  // kept when the test failed
  }

 public:
  // Starts the simulator with SimConfig (once).
  void StartSim() {
    if (sim_) return;
    sim_ = std::make_unique<sim::TSimulator>(SimConfig);
    std::string error;
    ASSERT_TRUE(sim_->Start(&error)) << error;
  }
  sim::TSimulator& Sim() {
    if (!sim_) StartSim();
    return *sim_;
  }
  bool SimRunning() const { return sim_ != nullptr; }

  // Starts the driver on a register that has begun work and has shift 7
  // open, with cash, no document and an empty OFD queue; `change` edits the
  // state before the driver starts (e.g. the model). Journal and tape start
  // empty.
  void StartIdle(const std::function<void(sim::TRegisterState&)>& change = {}) {
    StartSim();
    const time_t now = Sim().Now();
    Sim().Modify([&](sim::TRegisterState& s) {
      s.WorkBegun = true;
      s.ShiftOpen = true;
      s.ShiftNumber = 7;
      s.ShiftOpenedAt = now;
      s.Cash = 100000;
      if (change) change(s);
    });
    ASSERT_EQ(Init(), 0) << LastMessage();
    Sim().ClearJournal();
    Sim().ClearTape();
  }

  // The driver parameters XML: PortPath of the simulator (or `portPath`
  // when given), the logs folder, Params.
  std::string ParamsXml(const std::string& portPath = std::string()) {
    std::map<std::string, std::string> p = Params;
    p["LogsFolderPath"] = LogsDir.string();
    if (!portPath.empty())
      p["PortPath"] = portPath;
    else if (!p.count("PortPath"))
      p["PortPath"] = Sim().DevicePath();
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DriverParameters ProtocolVersion=\"" +
                      std::to_string(ProtocolVersion) + "\">\n";
    for (const auto& [name, value] : p) {
      const bool integer = !value.empty() && value.find_first_not_of("-0123456789") == std::string::npos;
      xml += "  <Parameter Name=\"" + name + "\" " + (integer ? "IntegerValue" : "StringValue") + "=\"" +
             Escape(value) + "\"/>\n";
    }
    return xml + "</DriverParameters>\n";
  }

  // XeloInitXML on the simulator (started when needed); returns its code.
  int32_t Init(char* xmlReturn = nullptr) { return InitWith(ParamsXml(), xmlReturn); }
  // XeloInitXML with a parameters text of the test's own.
  int32_t InitWith(const std::string& xml, char* xmlReturn = nullptr) {
    TProto::SetLinkTimeoutsOverride(LinkTimeouts);
    const int32_t code = XeloInitXML(Number, xml.c_str(), WithCallback ? &HostCallback : nullptr, nullptr, xmlReturn);
    initialized_ = true;
    return code;
  }
  void Done() {
    XeloDone(Number);
    initialized_ = false;
  }
  // Waits (up to 2 s) for a register that lost its power to be back.
  void WaitPoweredOn() {
    for (int i = 0; i < 200 && !Sim().PoweredOn(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // The protocol object of the instance (null before Init or when the start
  // left none), to read what identification found.
  TProto* Proto() {
    TXelodevice* device = InstanceRegistry().Find(Number);
    return device ? dynamic_cast<TProto*>(device->Proto()) : nullptr;
  }

  // Request commands the simulator received since the last ClearJournal().
  std::vector<uint8_t> Commands() {
    std::vector<uint8_t> out;
    for (const auto& e : Sim().Journal()) out.push_back(e.Command);
    return out;
  }

  // A zeroed status record of the full size the driver knows. Its members
  // are packed: read them by value (EXPECT_EQ(+st.LastDocNum, 5)), a
  // reference to one is misaligned.
  static XeloStatus NewStatus(int32_t size = kXeloStatusSize) {
    XeloStatus s;
    std::memset(&s, 0, sizeof s);
    s.Size = size;
    return s;
  }

  // The last call's message (UTF-8) from XeloGetLastLogicError.
  std::string LastMessage() {
    XeloLogicError e;
    std::memset(&e, 0, sizeof e);
    XeloGetLastLogicError(Number, &e);
    return std::string(reinterpret_cast<const char*>(e.TextUtf8 + 1), e.TextUtf8[0]);
  }

  // Everything written to the logs folder so far (all files, UTF-8).
  std::string LogText() const {
    std::string all;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(LogsDir, ec)) {
      if (e.is_regular_file() && e.path().extension() != ".zip") all += support::ReadFile(e.path().string());
    }
    return all;
  }
  // Waits up to timeoutMs for the log to contain the text (the log writer
  // runs on its own thread).
  bool LogHas(const std::string& text, int timeoutMs = 3000) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (LogText().find(text) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Number of occurrences of the text in the log (no waiting).
  size_t LogCount(const std::string& text) const {
    const std::string all = LogText();
    size_t n = 0;
    for (size_t p = all.find(text); p != std::string::npos; p = all.find(text, p + 1)) ++n;
    return n;
  }

  std::vector<TDialogSeen> Dialogs() {
    std::lock_guard<std::mutex> g(dialogLock_);
    return dialogs_;
  }
  void ClearDialogs() {
    std::lock_guard<std::mutex> g(dialogLock_);
    dialogs_.clear();
  }

  std::filesystem::path LogsDir;

 private:
  std::unique_ptr<support::TTestDir> logs_;
  static TE2eTest*& Current() {
    static TE2eTest* current = nullptr;
    return current;
  }

  static std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
      }
    }
    return out;
  }

  // The host's side of the dialog record.
  static void XELO_CALL HostCallback(void*, int32_t number, int32_t, int32_t, void* request) {
    auto* rec = static_cast<XeloDialogRequest*>(request);
    TDialogSeen d;
    d.Number = number;
    d.Message = Utf8From1251(std::string(reinterpret_cast<const char*>(rec->Message + 1), rec->Message[0]));
    d.Caption = Utf8From1251(std::string(reinterpret_cast<const char*>(rec->Caption + 1), rec->Caption[0]));
    d.Kind = rec->Kind;
    d.ShowHere = rec->ShowHere;
    d.Buttons = rec->Buttons;
    d.Param = rec->DialogParam;
    int32_t answer = XeloAnswerOk;
    TE2eTest* self = Current();
    if (self) {
      {
        std::lock_guard<std::mutex> g(self->dialogLock_);
        self->dialogs_.push_back(d);
      }
      if (self->OnDialog) answer = self->OnDialog(d);
    }
    rec->Result = answer;
  }

  std::unique_ptr<sim::TSimulator> sim_;
  bool initialized_ = false;
  std::mutex dialogLock_;
  std::vector<TDialogSeen> dialogs_;
};

}  // namespace e2e
