// The serial port on pseudo-terminals: open failures, lazy reopening,
// exclusive use, time-outs and the trace.
#include "device/uCOMprt.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "LinkTestSupport.h"

using namespace linktest;

namespace {

// A path the test can point at a pseudo-terminal later (or at nothing).
class TLinkPath {
 public:
  // The process id and a counter keep paths apart between parallel runs and within one run. Unset
  // removes a link left by an earlier process that had the same id.
  TLinkPath() : path_("/tmp/xelo_port_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++)) { Unset(); }
  ~TLinkPath() { Unset(); }
  void PointAt(const std::string& target) {
    // create_symlink fails when the path already exists, so the old link has to go first.
    Unset();
    std::filesystem::create_symlink(target, path_);
  }
  void Unset() {
    // With an error code the removal does not throw, which matters because the destructor calls
    // this too. A path that does not exist is no error.
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::string path_;
};

TEST(COMprtTest, MissingPortIsAnOpenErrorAndTheLinkReportsPortOpenError) {
  TLinkPath path;
  TLogCapture cap(3);
  TXeloresult r;
  {
    // The constructor does not throw on a port it cannot open; the failure comes back in r.
    TLowLvl l(7, r, cap.Log(), 57600, "KMVD", path.Path(), LinkTestTimeouts());
    EXPECT_EQ(r.Code, xrPortOpenError);
    EXPECT_EQ(r.Context, "LowLvl.Create");
    // rfind with position 0 is a test for a prefix. The text stops at the bracket after errno 2,
    // because what follows is the system's own wording.
    EXPECT_EQ(r.Message.rfind("TCOMprt.fOpen(" + path.Path() + ")-> open(" + path.Path() +
                                  ", O_RDWR|O_NOCTTY|O_NONBLOCK) : Errno: 2 (",
                              0),
              0u)
        << r.Message;
    EXPECT_NE(r.Message.find("ComErr: 0x00000000"), std::string::npos);
  }
  const std::string log = cap.Text();
  EXPECT_NE(log.find("[WRN]"), std::string::npos);
  EXPECT_NE(log.find("TCOMprt.fOpen("), std::string::npos);
  EXPECT_EQ(log.find(" on 57600 opened"), std::string::npos);
}

TEST(COMprtTest, OpenedLineNamesTheDeviceGivenByPortPath) {
  TPty pty;
  TLogCapture cap(3);
  TXeloresult r;
  { TLowLvl l(7, r, cap.Log(), 57600, "KMVD", pty.SlavePath(), LinkTestTimeouts()); }
  ASSERT_EQ(r.Code, 0) << r.FullText();
  const std::string log = cap.Text();
  EXPECT_NE(log.find("Port " + pty.SlavePath() + " on 57600 opened\r\n"), std::string::npos) << log;
  // The link gets port number 7 as well as a path. The path wins, so a name made from the number
  // must not show up in the log.
  EXPECT_EQ(log.find("COM7"), std::string::npos) << log;
}

TEST(COMprtTest, PortPluggedInLaterIsOpenedByTheNextCommand) {
  TLinkPath path;
  TLogCapture cap(3);
  TXeloresult created;
  TPty pty;
  TPeer peer(pty.Master());
  {
    TLowLvl l(1, created, cap.Log(), 57600, "KMVD", path.Path(), LinkTestTimeouts());
    // The link stays usable after a failed open. Each command tries the port again, so the same
    // object can succeed later.
    ASSERT_EQ(created.Code, xrPortOpenError);
    TXeloresult r;
    EXPECT_FALSE(l.Execute(l.Request(TCommand::Beep), r));
    // During a command the failed open counts as a send error, not as xrPortOpenError; only the
    // message still names fOpen.
    EXPECT_EQ(r.Code, xrLowSendError);
    EXPECT_NE(r.Message.find("TCOMprt.fOpen("), std::string::npos) << r.Message;

    // The link object keeps its path, so pointing the symlink at a terminal is all that plugging
    // in takes.
    path.PointAt(pty.SlavePath());
    peer.Start([](TPeer& p) {
      const std::string req = p.ReadFrame();
      p.Write(Answer(RequestId(req), RequestCode(req), "00", ""));
    });
    EXPECT_TRUE(l.Execute(l.Request(TCommand::Beep), r)) << r.FullText();
    peer.Join();
  }
}

TEST(COMprtTest, PortThatDisappearsIsOpenedAgain) {
  TLinkPath path;
  TLogCapture cap(3);
  auto first = std::make_unique<TPty>();
  path.PointAt(first->SlavePath());
  TXeloresult created;
  TLinkTimeouts t = LinkTestTimeouts();
  // One attempt per command, so the command on the unplugged port fails without repeats and the
  // loop below counts the commands itself.
  t.Attempts = 1;
  TLowLvl l(1, created, cap.Log(), 57600, "KMVD", path.Path(), t);
  ASSERT_EQ(created.Code, 0) << created.FullText();

  // Unplugged: the device's name goes first, then the device (a freed
  // pseudo-terminal number may go to another test's terminal at once).
  path.Unset();
  first.reset();
  TXeloresult r;
  EXPECT_FALSE(l.Execute(l.Request(TCommand::Beep), r));
  EXPECT_FALSE(r.Ok());

  TPty second;
  path.PointAt(second.SlavePath());
  TPeer peer(second.Master());
  peer.Start([](TPeer& p) {
    // The peer skips a lone ENQ and answers the first whole frame. If nothing comes for 1500 ms,
    // the empty request ends it, so Join cannot hang.
    for (;;) {
      const std::string req = p.ReadRequest(1500);
      if (req.empty()) return;
      if (req[0] == kSTX) {
        p.Write(Answer(RequestId(req), RequestCode(req), "00", ""));
        return;
      }
    }
  });
  bool ok = false;
  // The test does not fix which command finds the new device: up to three may be spent on dropping
  // the old handle and opening the path again.
  for (int i = 0; i < 3 && !ok; ++i) ok = l.Execute(l.Request(TCommand::Beep), r).Ok();
  EXPECT_TRUE(ok) << r.FullText();
  peer.Join();
}

TEST(COMprtTest, SecondInstanceCannotOpenABusyPort) {
  TPty pty;
  TCOMprt first(1, 57600, nullptr, pty.SlavePath());
  ASSERT_TRUE(first.IsOpen()) << first.LastError();
  // The flock lock belongs to one opening of the file, not to the process, so a second open in the
  // same process is refused as well.
  TCOMprt second(1, 57600, nullptr, pty.SlavePath());
  EXPECT_FALSE(second.IsOpen());
  EXPECT_NE(second.LastError().find("flock(LOCK_EX|LOCK_NB)"), std::string::npos) << second.LastError();
}

TEST(COMprtTest, SpeedTheSystemCannotSetIsAnOpenError) {
  TPty pty;
  // 12345 is not one of the standard serial speeds, so the port must refuse it rather than run at
  // another speed.
  TCOMprt port(1, 12345, nullptr, pty.SlavePath());
  EXPECT_FALSE(port.IsOpen());
  EXPECT_NE(port.LastError().find("unsupported baud rate"), std::string::npos) << port.LastError();
  EXPECT_NE(port.LastError().find("12345"), std::string::npos);
}

TEST(COMprtTest, ReadWithoutDataTimesOutWithTimeoutText) {
  TPty pty;
  TLogCapture cap(3);
  TCOMprt port(1, 57600, &cap.Log(), pty.SlavePath());
  ASSERT_TRUE(port.IsOpen());
  uint8_t b = 0;
  EXPECT_FALSE(port.RecvByte(b, 30));
  EXPECT_EQ(port.LastError(), "Timeout");
  // A plain time-out is not a failure of the system: nothing is logged.
  ::write(pty.Master(), "Q", 1);
  EXPECT_TRUE(port.RecvByte(b, 500));
  EXPECT_EQ(b, 'Q');
  // A successful read clears the error text, so a time-out before it cannot be taken for a new
  // failure.
  EXPECT_EQ(port.LastError(), "");
}

// Recv returns true even when it brings fewer bytes than asked, or none; n holds the real count
// and callers have to look at it.
TEST(COMprtTest, ReadKeepsTotalAndIntervalTimeouts) {
  TPty pty;
  TCOMprt port(1, 57600, nullptr, pty.SlavePath());
  ASSERT_TRUE(port.IsOpen());
  ::write(pty.Master(), "abc", 3);
  uint8_t buf[8] = {};
  int n = 0;
  // Three bytes are there, five asked: the interval time-out ends the read.
  EXPECT_TRUE(port.Recv(buf, 5, 2000, n, 20));
  EXPECT_EQ(n, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");
  // Nothing buffered: total 0 returns at once.
  EXPECT_TRUE(port.Recv(buf, 5, 0, n));
  EXPECT_EQ(n, 0);
  // Negative total: first byte or the time-out.
  ::write(pty.Master(), "z", 1);
  EXPECT_TRUE(port.Recv(buf, 5, -500, n));
  // Five bytes were asked for, yet the read ends with the one that came instead of waiting 500 ms
  // for the rest.
  EXPECT_EQ(n, 1);
}

TEST(COMprtTest, TraceOnlyAboveLevelFive) {
  // Levels 5 and 6 are the two sides of the threshold, so the same calls must leave no trace in
  // the first pass and a full one in the second.
  for (int level : {5, 6}) {
    SCOPED_TRACE(level);
    TPty pty;
    TLogCapture cap(level);
    {
      TCOMprt port(1, 57600, &cap.Log(), pty.SlavePath());
      ASSERT_TRUE(port.Clear());
      // One byte is enough to show the trace format: the count in brackets, then the bytes in hex,
      // here (1) '05'.
      ASSERT_TRUE(port.Send("\x05", 100));
    }
    const std::string log = cap.Text();
    const std::string name = pty.SlavePath();
    const bool traced = log.find("TCOMprt.fOpen(" + name + "): open(" + name + ", O_RDWR|O_NOCTTY|O_NONBLOCK)") !=
                        std::string::npos;
    EXPECT_EQ(traced, level > 5) << log;
    if (level > 5) {
      EXPECT_NE(log.find("TCOMprt.Clear(" + name + "): tcflush(TCIOFLUSH)"), std::string::npos) << log;
      EXPECT_NE(log.find("TCOMprt.Send(" + name + "): write (1) '05'"), std::string::npos);
      EXPECT_NE(log.find("TCOMprt.Send(" + name + "): Writed:   (1)"), std::string::npos);
      EXPECT_NE(log.find("[OSF]"), std::string::npos);
    }
  }
}

}  // namespace
