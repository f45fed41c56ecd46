// The xelo-sim program as a person runs it: start, see the device, send one
// request with printf, stop with a signal, nothing left behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include "SimClient.h"
#include "support/Files.h"

namespace simtest {
namespace {

struct TProgram {
  pid_t Pid = -1;
  int Out = -1;  // its standard output
  int In = -1;   // its standard input

  bool Start(const std::vector<std::string>& args) {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return false;
    Pid = fork();
    if (Pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      // The child gives up the parent's ends. If it kept in[1], its own standard input could never
      // reach end of file.
      close(in[1]);
      close(out[0]);
      std::vector<char*> argv;
      std::string path = std::string(XELO_BINARY_DIR) + "/xelo-sim";
      argv.push_back(path.data());
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      // Reached only if execv failed. _exit skips the exit handlers and buffers copied from the
      // test process, and Wait then reports 127, although Start has returned true.
      _exit(127);
    }
    // If the parent kept this write end, reading Out would not see end of file after the child
    // exits.
    close(out[1]);
    close(in[0]);
    Out = out[0];
    In = in[1];
    return Pid > 0;
  }

  // The first line of standard output: the device path.
  std::string FirstLine() {
    std::string line;
    char c;
    pollfd p{Out, POLLIN, 0};
    while (poll(&p, 1, 5000) > 0 && read(Out, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  // Polls for about 500 * 10 ms = 5 s. A child killed by a signal gives 128 plus its number, 130
  // for SIGINT, so a result of 0 proves an orderly exit. After a time-out it returns -1 and keeps
  // Pid for the destructor.
  int Wait() {
    int status = 0;
    for (int i = 0; i < 500; ++i) {
      if (waitpid(Pid, &status, WNOHANG) == Pid) {
        // The pid is reaped and may be reused, so the destructor must not signal it.
        Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(10000);
    }
    return -1;
  }

  ~TProgram() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
    if (Out >= 0) close(Out);
    if (In >= 0) close(In);
  }
};

// lstat does not follow links, so a link whose device is gone still counts as existing.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

TEST(SimProgram, ServesARequestSentWithPrintfAndStopsCleanOnSigint) {
  const support::TTempDir temp("xelo-sim-test");
  std::string dir = temp.Path();
  ASSERT_FALSE(dir.empty());
  std::string link = dir + "/ttyREG", control = dir + "/control";
  TProgram p;
  ASSERT_TRUE(p.Start({"--link", link, "--control", control, "--model", "1"}));
  std::string device = p.FirstLine();
  ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
  EXPECT_TRUE(Exists(link));
  EXPECT_TRUE(Exists(control));

  TClient reader(link);  // holds the line in raw mode while the shell writes
  ASSERT_TRUE(reader.Ok());
  // GetKKTinfo 21 (model) with packet id '!': checksum over "KMVD!0221<FS><ETX>".
  std::string body = std::string("KMVD!0221\x1C\x03");
  uint8_t x = 0;
  for (const char c : body) x ^= static_cast<uint8_t>(c);
  std::string command = "printf '\\002KMVD!0221\\034\\003" + TClient::Hex2(x) + "' > " + link;
  ASSERT_EQ(std::system(command.c_str()), 0);
  TAnswer a = reader.ReadAnswer();
  ASSERT_TRUE(a.Received);
  EXPECT_TRUE(a.ChecksumOk);
  EXPECT_EQ(a.Error, 0);
  EXPECT_EQ(a.Field(2), "1");

  // A control command through the pipe arms a fault for the next request.
  std::string arm = "echo 'error 00 09' > " + control;
  ASSERT_EQ(std::system(arm.c_str()), 0);
  int error = 0;
  for (int i = 0; i < 50 && error == 0; ++i) {  // until the program has read the pipe
    error = reader.Call(0x00).Error;
    if (error == 0) usleep(100000);
  }
  EXPECT_EQ(error, 0x09);

  kill(p.Pid, SIGINT);
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_FALSE(Exists(link));
  EXPECT_FALSE(Exists(control));
}

TEST(SimProgram, QuitOnStandardInputAndSigterm) {
  {
    TProgram p;
    ASSERT_TRUE(p.Start({}));
    ASSERT_FALSE(p.FirstLine().empty());
    // 12 is the length of both lines, 7 for status and 5 for quit with their line ends.
    ASSERT_EQ(write(p.In, "status\nquit\n", 12), 12);
    EXPECT_EQ(p.Wait(), 0);
  }
  {
    TProgram p;
    ASSERT_TRUE(p.Start({"--shift", "open", "--work-begun"}));
    std::string device = p.FirstLine();
    TClient client(device);
    // The mask 5 covers bits 0 and 2; a result of 4 means that the shift is open and work has
    // begun.
    EXPECT_EQ(client.Call(0x00).Int(2) & 5, 4);
    kill(p.Pid, SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
  }
}

// Two tills started with their own factory numbers tell them apart, and
// without --serial a till keeps the default one.
TEST(SimProgram, EachTillAnswersWithItsOwnFactoryNumber) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--serial", "0491000000000001"}, "0491000000000001"},
      {{"--serial", "0491000000000002"}, "0491000000000002"},
      {{"--serial", "42"}, "42"},
      {{}, "0491000012345678"},
  };
  std::vector<TProgram> tills(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) ASSERT_TRUE(tills[i].Start(cases[i].first));
  for (size_t i = 0; i < cases.size(); ++i) {
    TClient client(tills[i].FirstLine());
    ASSERT_TRUE(client.Ok());
    const TAnswer a = client.Call(0x02, {"1"});
    EXPECT_EQ(a.Error, 0);
    EXPECT_EQ(a.Field(2), cases[i].second);
  }
}

// A service running as its own user reaches a till whose terminal was
// given to the service's group: the group may read and write it, others not.
TEST(SimProgram, GroupGetsTheTerminal) {
  // Root may give it to any group; anyone else to a group of their own.
  const gid_t gid = geteuid() == 0 ? 1 : getgid();
  TProgram p;
  ASSERT_TRUE(p.Start({"--group", std::to_string(gid)}));
  const std::string device = p.FirstLine();
  ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
  struct stat st {};
  ASSERT_EQ(stat(device.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, gid);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  TClient client(device);
  EXPECT_EQ(client.Call(0x00).Error, 0);
}

TEST(SimProgram, RefusesToReplaceAFileThatIsNotALink) {
  const support::TTempDir temp("xelo-sim-test");
  std::string dir = temp.Path();
  std::string file = dir + "/taken";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  TProgram p;
  ASSERT_TRUE(p.Start({"--link", file}));
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_TRUE(Exists(file));
  unlink(file.c_str());
}

// A command line it cannot follow ends the program with 2 before any
// register starts: a misspelt shift or paper state is not taken for another.
TEST(SimProgram, RefusesABadCommandLineWithoutStarting) {
  const std::vector<std::vector<std::string>> lines = {
      {"--shift", "opne"}, {"--paper", "gone"}, {"--idle-enq", "never"}, {"--tcp", "70000"}, {"--baud"},
      {"--fault", "melt"}, {"--bogus"},
  };
  for (const auto& args : lines) {
    TProgram p;
    ASSERT_TRUE(p.Start(args));
    EXPECT_EQ(p.FirstLine(), "") << args[0];  // no device printed
    EXPECT_EQ(p.Wait(), 2) << args[0];
  }
}

}  // namespace
}  // namespace simtest
