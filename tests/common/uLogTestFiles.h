#pragma once
// Files, folders, a settable clock and a real zip reader for the log tests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/uClock.h"
#include "support/Files.h"

namespace logtest {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end of the test.
class TTempDir : public support::TTempDir {
 public:
  TTempDir() : support::TTempDir("xelo-log") {}
  std::string operator/(const std::string& name) const { return File(name); }
};

using support::ReadFile;
using support::WriteFile;

// Bare names of the entries of a folder, sorted.
inline std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(path, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Replaces the driver's clock for the life of the object.
class TFakeClock {
 public:
  explicit TFakeClock(const TLocalTime& start) {
    Set(start);
    SetClockOverride([this] { return TClockPoint(std::chrono::milliseconds(ms_.load())); });
  }
  ~TFakeClock() { SetClockOverride(nullptr); }
  void Set(const TLocalTime& t) {
    ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(FromLocalTime(t).time_since_epoch()).count();
  }
  void Advance(int64_t ms) { ms_ += ms; }

 private:
  std::atomic<int64_t> ms_{0};
};

inline TLocalTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  TLocalTime t;
  t.Year = y;
  t.Month = mo;
  t.Day = d;
  t.Hour = h;
  t.Minute = mi;
  t.Second = s;
  t.MSec = ms;
  return t;
}

// One zip archive as a real reader sees it.
struct TZipView {
  bool Ok = false;  // the archive opened and every CRC matched
  std::vector<std::string> Names;
  int Method = -1;       // of the first entry (8 = deflate)
  std::string DateTime;  // of the first entry, "yyyy-mm-dd hh:mm:ss"
  std::string Content;   // of the first entry
};

inline TZipView ReadZip(const std::string& zipPath) {
  TZipView v;
  const std::string meta = zipPath + ".meta", data = zipPath + ".data";
  // The system interpreter starts fastest; any python3 will do.
  const char* python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const std::string cmd = std::string(python) +
                          " -c \"import sys,zipfile\n"
                          "z=zipfile.ZipFile(sys.argv[1])\n"
                          "bad=z.testzip()\n"
                          "i=z.infolist()\n"
                          "m=open(sys.argv[2],'w')\n"
                          "m.write(('ok' if bad is None else 'bad')+'\\n')\n"
                          "m.write('%d\\n'%i[0].compress_type)\n"
                          "m.write('%04d-%02d-%02d %02d:%02d:%02d\\n'%i[0].date_time)\n"
                          "[m.write(x.filename+'\\n') for x in i]\n"
                          "open(sys.argv[3],'wb').write(z.read(i[0]))\n\" '" +
                          zipPath + "' '" + meta + "' '" + data + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return v;
  std::istringstream m(ReadFile(meta));
  std::string line;
  std::getline(m, line);
  v.Ok = line == "ok";
  std::getline(m, line);
  v.Method = std::atoi(line.c_str());
  std::getline(m, v.DateTime);
  while (std::getline(m, line)) v.Names.push_back(line);
  v.Content = ReadFile(data);
  std::error_code ec;
  fs::remove(meta, ec);
  fs::remove(data, ec);
  return v;
}

}  // namespace logtest
