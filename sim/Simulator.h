// Register simulator: plays the register's side of the packet link on a
// pseudo-terminal, on its own thread. Tests configure it, inject faults and
// read its journal and paper tape from the test thread; every accessor takes
// the simulator's lock and returns a copy.
//
//   sim::TConfig config;
//   config.Register.ShiftOpen = true;
//   sim::TSimulator s(config);
//   s.Start();                     // opens the pty, starts the thread
//   ... point the driver at s.DevicePath() ...
//   s.InjectFault(sim::TFault::Drop(sim::cmdCloseDoc));
//   auto journal = s.Journal();    // every request and answer
//   auto tape = s.Tape();          // what the register printed
//   s.Stop();                      // joins the thread, removes the link
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/simFaults.h"
#include "sim/simState.h"
#include "sim/simText.h"

namespace sim {

// Command codes the simulator knows by name (the rest answer 0x02).
enum : uint8_t {
  cmdGetStatusFlags = 0x00,
  cmdGetShiftData = 0x01,
  cmdGetKKTinfo = 0x02,
  cmdGetRecData = 0x03,
  cmdGetPrinterState = 0x04,
  cmdGetExtendErrInfo = 0x06,
  cmdBeginWork = 0x10,
  cmdGetSettingsTable = 0x11,
  cmdSetSettingsTable = 0x12,
  cmdGetDateTime = 0x13,
  cmdSetDateTime = 0x14,
  cmdPrintXreport = 0x20,
  cmdPrintZreport = 0x21,
  cmdOpenShift = 0x23,
  cmdSetItemAdditReq = 0x24,
  cmdOpenDoc = 0x30,
  cmdCloseDoc = 0x31,
  cmdVoidDoc = 0x32,
  cmdCutDoc = 0x34,
  cmdPrintTEXT = 0x40,
  cmdPrintBarcode = 0x41,
  cmdAddItem = 0x42,
  cmdSubtotal = 0x44,
  cmdDiscount = 0x45,
  cmdMarkup = 0x46,
  cmdPayment = 0x47,
  cmdCashInOut = 0x48,
  cmdPrintReq = 0x49,
  cmdPrintCorrRec = 0x58,
  cmdGetFNinfo = 0x78,
  cmdMarking = 0x79,
  cmdOpenDrawer = 0x80,
  cmdGetDrawerState = 0x81,
  cmdBeep = 0x82,
};

// What ENQ gets when the register has no request in progress.
enum class TIdleEnq { Ack, Silent };

// Start-up configuration.
struct TConfig {
  TRegisterState Register;  // initial register state
  std::string LinkPath;     // when set, a symbolic link to the device is placed here
  std::string TapePath;     // when set, the tape is also appended here ("-" = stdout)
  int LineBaud = 0;         // pace output at this line speed (bytes * 10 / baud); 0 = unpaced
  bool PaceInput = false;   // on a paced line, also wait out a request's own line time before answering
  int ListenBaud =
      0;  // hear requests only while the line is set to this speed (at any other a register hears noise); 0 = any
  TIdleEnq IdleEnq = TIdleEnq::Ack;   // an idle register acknowledges ENQ (alive)
  bool ExtendedErrorText = false;     // GetExtendErrInfo 1 also sends the text in field 3
  int FrameGapMs = 1000;              // a pause longer than this inside a request drops it
  size_t JournalLimit = 0;            // keep at most this many journal entries (oldest go first); 0 = all
  size_t TapeLimit = 0;               // keep at most this many tape lines in memory; 0 = all
  int TcpPort = -1;                   // >= 0: listen on TCP instead of a pty (0 = any free port), one client at a time
  std::string TcpHost = "127.0.0.1";  // TCP: the address listened on
  long long PtyGroup = -1;          // >= 0: the terminal is given to this group id, mode 0660
};

// One request and its answer, as the register saw them.
struct TJournalEntry {
  int64_t TimeMs = 0;                       // milliseconds since the simulator started
  uint8_t PacketId = 0;                     // packet id of the request
  uint8_t Command = 0;                      // command code
  std::vector<std::string> Fields;          // request fields as received (code page 866)
  uint8_t Error = 0;                        // error code answered
  int Extended = 0;                         // extended code recorded with a 0x01/0x03 answer
  std::vector<std::string> Answer;          // answer fields (code page 866)
  std::string RawRequest;                   // request bytes, STX through checksum
  std::string RawAnswer;                    // answer bytes as sent (after faults), empty when none was sent
  bool Executed = false;                    // the request changed or read the register
  bool Repeated = false;                    // repetition of the previous request, answered from memory
  std::string Fault;                        // faults applied, comma-separated; empty when none
  std::string Field(size_t n) const;        // request field n (from 1) in UTF-8, empty when missing
  std::string AnswerField(size_t n) const;  // answer field n (from 1) in UTF-8, empty when missing
};

// Counters of the line.
struct TLineStats {
  int Requests = 0;      // complete request frames
  int Enq = 0;           // ENQ bytes received
  int Ack = 0;           // ACK bytes sent
  int BadFrames = 0;     // frames with a wrong checksum or layout
  int64_t BytesIn = 0;   // bytes received
  int64_t BytesOut = 0;  // bytes sent
};

// The simulator. Not copyable; Stop (or destruction) joins the thread.
class TSimulator {
 public:
  explicit TSimulator(TConfig config = {});  // nothing runs until Start
  ~TSimulator();                             // stops and cleans up
  TSimulator(const TSimulator&) = delete;
  TSimulator& operator=(const TSimulator&) = delete;

  bool Start(std::string* error = nullptr);  // opens the pty pair, places the link, starts the thread
  void Stop();                               // stops the thread, closes the pty, removes the link
  bool Running() const;                      // started and not stopped
  std::string DevicePath() const;  // slave device path, e.g. /dev/pts/7 (new after a hang-up); tcp://HOST:PORT on TCP
  std::string LinkPath() const;    // the symbolic link placed, empty when none (or while the port is gone)

  TRegisterState State() const;                                     // copy of the register state
  void Modify(const std::function<void(TRegisterState&)>& change);  // edit the state under the lock
  void SetPaper(TPaper paper);                                      // paper present, low or out
  void SetOfdQueue(int count, time_t oldest);  // documents not sent to the OFD and the oldest one's time
  void SetMarkingResult(const std::string& code, const TMarkingCheck& check);  // check outcome for a raw code
  void CloseDrawer();                                                          // the cashier shuts the drawer
  time_t Now() const;                                                          // register clock

  void InjectFault(const TFault& fault);  // arm a fault
  void ClearFaults();                     // disarm every fault
  size_t PendingFaults() const;           // faults still armed
  void SetLineBaud(int baud);             // pace output at this speed; 0 = unpaced
  void SetPaceInput(bool on);             // on a paced line, a request also takes its time to come in
  bool PoweredOn() const;                 // false while a power loss lasts
  bool PortPresent() const;               // false while the port is gone (hang-up, vanish)

  std::vector<TJournalEntry> Journal() const;                  // every request so far
  std::vector<TJournalEntry> Requests(uint8_t command) const;  // journal entries of one command
  void ClearJournal();                                         // forget the journal
  bool WaitForRequests(size_t count, int timeoutMs) const;     // wait until the journal holds count entries
  TLineStats Stats() const;                                    // line counters

  std::vector<std::string> Tape() const;  // printed lines, UTF-8
  std::string TapeText() const;           // printed lines joined with '\n'
  void ClearTape();                       // tear off the tape

 private:
  struct TImpl;
  std::unique_ptr<TImpl> Impl;
};

}  // namespace sim
