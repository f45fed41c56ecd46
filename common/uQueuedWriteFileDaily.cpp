// The log's daily files: their names, opening one (and making its folder
// again), its header, rotation by size and the zip archives of old files.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/uQueuedWriteFileState.h"
#include "common/uTextCase.h"
#include "common/uZip.h"

namespace {
// Splits a path before the extension of its bare name ("d/M_1" + ".log").
void SplitExtension(const std::string& path, std::string& stem, std::string& ext) {
  const std::string bare = pf::BareFileName(path);
  const size_t dot = bare.find_last_of('.');
  if (dot == std::string::npos) {
    stem = path;
    ext.clear();
    return;
  }
  const size_t at = path.size() - bare.size() + dot;
  stem = path.substr(0, at);
  ext = path.substr(at);
}

std::string DateText(const TLocalTime& t) {
  char s[16];
  std::snprintf(s, sizeof s, "%04d-%02d-%02d", t.Year, t.Month, t.Day);
  return s;
}

std::string DateTimeText(const TLocalTime& t) {
  char s[32];
  std::snprintf(s, sizeof s, "%04d-%02d-%02d_%02d%02d%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
  return s;
}

// "yyyy-mm-dd" or "yyyy-mm-dd_hhnnss": the part a daily or rotated name
// adds. Other names that share the prefix (the files of another instance
// when this log has no instance number) are not this log's files.
bool IsDatePart(const std::string& s) {
  static const char kDaily[] = "9999-99-99";
  static const char kRotated[] = "9999-99-99_999999";
  auto fits = [&](const char* pattern) {
    if (s.size() != std::strlen(pattern)) return false;
    for (size_t i = 0; i < s.size(); ++i) {
      if (pattern[i] == '9' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != pattern[i]) return false;
    }
    return true;
  };
  return fits(kDaily) || fits(kRotated);
}

// Files in `folder` named prefix + "_" + date part + suffix, sorted by name.
std::vector<std::string> FindDatedFiles(const std::string& folder, const std::string& prefix,
                                        const std::string& suffix) {
  std::vector<std::string> out;
  const std::string head = prefix + "_";
  for (const std::string& name : pf::FindFiles(folder, head + "*" + suffix)) {
    if (name.size() < head.size() + suffix.size()) continue;
    if (!EqualNoCase(name.substr(0, head.size()), head)) continue;
    if (!EqualNoCase(name.substr(name.size() - suffix.size()), suffix)) continue;
    if (IsDatePart(name.substr(head.size(), name.size() - head.size() - suffix.size()))) out.push_back(name);
  }
  std::sort(out.begin(), out.end(), LessNoCase);
  return out;
}

std::string DefaultArchiveName() {
  std::string stem, ext;
  SplitExtension(pf::BareFileName(ModuleFileName()), stem, ext);
  return stem + ".logs.archive";
}
}  // namespace

// The template's parts and the archive folder's name (Options set before).
void TQueuedWriteFile::TState::SetTemplate(const std::string& fileName) {
  Template = fileName;
  SplitExtension(fileName, Stem, Ext);
  ArchiveName = Options.ArchiveName.empty() ? DefaultArchiveName() : Options.ArchiveName;
}

std::string TQueuedWriteFile::TState::DailyName(TClockPoint at) const {
  return Stem + "_" + DateText(ToLocalTime(at)) + Ext;
}

// The daily name for now (writer thread).
const std::string& TQueuedWriteFile::TState::DailyNameNow() {
  const TClockPoint now = ClockNow();
  const int64_t second = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  if (second != DailySecond) {
    DailyOfSecond = DailyName(now);
    DailySecond = second;
  }
  return DailyOfSecond;
}

std::string TQueuedWriteFile::TState::ArchiveFolder(const std::string& logFolder) const {
  return logFolder + ArchiveName + pf::PathSeparator();
}

// Opens today's file for appending, moving on from yesterday's; true when
// the file is new (or empty) and needs its header.
bool TQueuedWriteFile::TState::OpenDailyFile() {
  const std::string& daily = DailyNameNow();
  if (!EqualNoCase(daily, CurrentFileName)) {
    Stream.Close();
    CurrentFileName = daily;
  }
  if (Stream.IsOpen()) return false;
  bool isNew = false;
  std::string error;
  if (!pf::FileExists(CurrentFileName)) {
    if (Stream.CreateNew(CurrentFileName, error)) {
      isNew = true;
    } else if (!pf::FileExists(CurrentFileName)) {
      // The folder may have been removed while the driver runs: it is
      // made again.
      const std::string folder = pf::FolderOf(CurrentFileName);
      if (folder.empty() || pf::FolderExists(folder) || !pf::CreateFolders(folder)) throw TQueuedWriteFileError(error);
      if (!Stream.CreateNew(CurrentFileName, error)) throw TQueuedWriteFileError(error);
      isNew = true;
    }
  }
  if (!Stream.IsOpen()) {
    if (!Stream.OpenExisting(CurrentFileName, error)) throw TQueuedWriteFileError(error);
    // A file left empty (a full disk refused its header) still gets one.
    if (Stream.Size() == 0) isNew = true;
  }
  return isNew;
}

void TQueuedWriteFile::TState::WriteHeader() {
  std::unique_lock<std::mutex> h(HeaderLock, std::defer_lock);
  bool atExit;
  {
    std::lock_guard<std::mutex> l(BufferLock);
    atExit = ExitOwnsRing();
  }
  // A stopped writer may have held the header's lock; the plain mark
  // keeps the file readable then.
  if (atExit ? h.try_lock() : (h.lock(), true))
    WriteAll(HeaderSource ? HeaderSource() : Header);
  else
    WriteAll(Header);
}

void TQueuedWriteFile::TState::Rotate() {
  const std::string rotated = Stem + "_" + DateTimeText(ToLocalTime(ClockNow())) + Ext;
  // A name taken in the same second must not lose the older file or its
  // archive; the retry picks a later second.
  const std::string zip = ArchiveFolder(pf::FolderOf(rotated)) + pf::BareFileName(rotated) + ".zip";
  if (pf::FileExists(rotated) || pf::FileExists(zip))
    throw TQueuedWriteFileError("cannot rename file \"" + CurrentFileName + "\": \"" + rotated + "\" exists");
  std::string error;
  if (!pf::RenameFile(CurrentFileName, rotated, error)) throw TQueuedWriteFileError(error);
}

void TQueuedWriteFile::TState::Archive() {
  const std::string folder = pf::FolderOf(CurrentFileName);
  const std::string prefix = pf::BareFileName(Stem);
  const std::vector<std::string> names = FindDatedFiles(folder, prefix, Ext);
  if (names.empty()) return;
  const std::string archive = ArchiveFolder(folder);
  if (!pf::CreateFolders(archive)) throw TQueuedWriteFileError("cannot create folder \"" + archive + "\"");
  for (const std::string& name : names) {
    const std::string full = folder + name;
    if (EqualNoCase(full, CurrentFileName) || !pf::FileExists(full)) continue;
    std::string error;
    // The file goes only after its archive is complete.
    if (!ZipSingleFile(archive + name + ".zip", full, name, error)) throw TQueuedWriteFileError(error);
    if (!pf::RemoveFile(full, error)) throw TQueuedWriteFileError(error);
  }
  if (RotateCount <= 0) return;
  const std::vector<std::string> zips = FindDatedFiles(archive, prefix, Ext + ".zip");
  if (zips.size() <= static_cast<size_t>(RotateCount)) return;
  // The names carry the date, so the first ones are the oldest.
  std::string firstError;
  for (size_t i = 0; i < zips.size() - static_cast<size_t>(RotateCount); ++i) {
    std::string error;
    if (!pf::RemoveFile(archive + zips[i], error) && firstError.empty()) firstError = error;
  }
  if (!firstError.empty()) throw TQueuedWriteFileError(firstError);
}
