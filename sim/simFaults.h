// Faults a test arms on the simulator, and the plan they make for one
// request: which faults hit it and what, together, they do to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Kinds of fault a test can arm.
enum class TFaultKind {
  DropAnswer,       // execute, keep the answer for a retry, send nothing
  CorruptChecksum,  // send the answer with a wrong checksum
  WrongPacketId,    // send an answer carrying another packet id (then, by default, the right one)
  StrayBytes,       // send Bytes before the answer
  Busy,             // hold the answer DurationMs, acknowledging every ENQ meanwhile
  DeviceError,      // do not execute; answer Error (and Extended for the details query)
  PowerLoss,        // (optionally execute, then) go dead for DurationMs; reboot keeps the FN
  PortVanish,   // execute, send nothing, and take the port away for DurationMs (a USB re-plug); the register keeps its
                // state
  LoseRequest,  // the request never arrives: not executed, not remembered, nothing sent
};

// One armed fault; it applies to the next Times requests with a matching command.
struct TFault {
  TFaultKind Kind = TFaultKind::DropAnswer;  // what happens
  int Command = -1;                          // command code it applies to; -1 = any command
  int Times = 1;                             // number of requests it applies to
  int Skip = 0;              // matching requests let through untouched before it applies (aims it at the Skip+1-th)
  uint8_t Error = 0;         // DeviceError: error code to answer
  int Extended = 0;          // DeviceError: extended code for 0x01/0x03
  int DurationMs = 0;        // Busy, PowerLoss, PortVanish: duration
  std::string Bytes;         // StrayBytes: bytes sent before the answer
  bool ExecuteFirst = true;  // PowerLoss: the request is executed before the line dies
  bool FollowWithCorrect = true;  // WrongPacketId: the right answer follows the wrong one
  bool HangUp = false;  // PowerLoss: also close the pty and remove the link; power-on opens a new one (DevicePath
                        // changes, the link follows)

  static TFault Drop(int command = -1);                                        // drop the next answer
  static TFault BadChecksum(int command = -1);                                 // corrupt the next answer's checksum
  static TFault WrongId(int command = -1, bool follow = true);                 // answer with another packet id
  static TFault Stray(std::string bytes, int command = -1);                    // stray bytes before the answer
  static TFault BusyFor(int ms, int command = -1);                             // stay busy for ms
  static TFault Refuse(int command, uint8_t error, int extended = 0);          // answer with a device error
  static TFault PowerOff(int ms, int command = -1, bool executeFirst = true);  // lose power
  static TFault Vanish(int ms, int command = -1);  // the port goes away for ms after executing
  static TFault Lose(int command = -1);            // the next request is lost on the line
};

// What the faults that hit one request do to it, all together. A value: it
// is made from the armed faults once, then read by the steps that answer the
// request, change the register's line and frame the bytes sent.
struct TFaultPlan {
  std::string Applied;            // names of the faults that hit, in arming order, comma-separated
  bool Lost = false;              // the request never arrived
  bool Drop = false;              // the answer is not sent
  bool BadChecksum = false;       // the answer goes with a wrong checksum
  bool WrongId = false;           // an answer with another packet id goes first
  bool FollowWithCorrect = true;  // ... and the right one after it
  std::string Stray;              // bytes sent before the answer
  int64_t DelayMs = 0;            // the answer is held this long (busy)
  bool Refuse = false;            // answer Error / Extended instead of executing
  uint8_t Error = 0;
  int Extended = 0;
  bool PowerLoss = false;    // the line dies for PowerMs
  bool ExecuteFirst = true;  // ... after the request was executed
  int PowerMs = 0;
  bool HangUp = false;  // ... and the pty is closed meanwhile
  bool Vanish = false;  // the port goes away for VanishMs
  int VanishMs = 0;

  bool SendsNothing() const { return Lost || Drop || PowerLoss || Vanish; }
};

// The name a fault kind has in the journal ("drop", "power-loss", ...).
const char* FaultName(TFaultKind kind);

// Takes the faults that hit a request with this command from the armed ones:
// each matching fault first spends its Skip, then one of its Times; spent
// faults are disarmed.
TFaultPlan TakeFaultPlan(std::vector<TFault>& armed, int command);

}  // namespace sim
