#pragma once
// File-system operations of the operating system. Paths are UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pf {

// The separator the system writes between folders ('\\' or '/').
char PathSeparator();
// Whether a character separates folders on this system.
bool IsPathSeparator(char c);

// Whether a regular file (or anything but a folder) exists at the path.
bool FileExists(const std::string& path);
// Whether a folder exists at the path.
bool FolderExists(const std::string& path);
// Size of a file in bytes; false when it cannot be read.
bool FileSize(const std::string& path, uint64_t& size);
// Modification time of a file in seconds since 1970-01-01 UTC.
bool FileModifiedTime(const std::string& path, int64_t& unixSeconds);
// Renames a file; never replaces an existing target.
bool RenameFile(const std::string& from, const std::string& to, std::string& error);
// Deletes a file.
bool RemoveFile(const std::string& path, std::string& error);
// Creates a folder with every missing parent; true when it exists afterwards.
bool CreateFolders(const std::string& path);
// Bare names of the files in a folder that match a mask of '*' and '?',
// sorted ascending. Folders are not listed.
std::vector<std::string> FindFiles(const std::string& folder, const std::string& mask);
// Expands environment-variable references. Windows form %VAR%; on POSIX
// also $VAR and ${VAR}. An undefined variable is left as written.
std::string ExpandEnvironment(const std::string& text);
// The folder part of a path with its trailing separator ("" when none).
std::string FolderOf(const std::string& path);
// The path without its folder part.
std::string BareFileName(const std::string& path);

// Opens a file like fopen, with a UTF-8 path on every system.
std::FILE* OpenFile(const std::string& path, const char* mode);
// 64-bit seek and tell on such a file.
bool SeekFile(std::FILE* f, int64_t offset, int origin);
int64_t TellFile(std::FILE* f);

// A file opened for appending that other programs may read, copy, rename
// or delete meanwhile.
class TSharedAppendFile {
 public:
  TSharedAppendFile() = default;
  ~TSharedAppendFile() { Close(); }
  TSharedAppendFile(const TSharedAppendFile&) = delete;
  TSharedAppendFile& operator=(const TSharedAppendFile&) = delete;

  // Creates the file; fails when it already exists.
  bool CreateNew(const std::string& path, std::string& error);
  // Opens an existing file for reading and writing, positioned at its end.
  bool OpenExisting(const std::string& path, std::string& error);
  // Writes up to `size` bytes; `written` gets the number accepted.
  bool Write(const void* data, size_t size, size_t& written, std::string& error);
  // Current size of the open file (-1 when unknown).
  int64_t Size() const;
  bool IsOpen() const { return handle_ != kNone; }
  void Close();
  // Lets go of the handle without closing it: for one a thread the system
  // stopped at the end of the process was part-way through using.
  void Forget() { handle_ = kNone; }

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;
};

}  // namespace pf
