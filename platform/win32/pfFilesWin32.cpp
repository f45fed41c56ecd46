#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "platform/pfCodePage.h"
#include "platform/pfFiles.h"
#include "platform/pfFilesWalk.h"
#include "platform/win32/pfSystemMessage.h"

namespace pf {
namespace {
std::wstring Wide(const std::string& utf8) {
  const std::u16string w = Utf8ToUtf16(utf8);
  return std::wstring(w.begin(), w.end());
}

std::string Narrow(const wchar_t* text) {
  std::u16string w;
  for (; *text; ++text) w.push_back(static_cast<char16_t>(*text));
  return Utf16ToUtf8(w);
}

// Takes the error code as an argument because the conversions and allocations in here could change
// the thread's last error. Codes without a system text come out as, for example, "error 1234".
std::string LastErrorText(const char* what, const std::string& path, DWORD err) {
  std::string text = SystemMessageText(err);
  if (text.empty()) text = "error " + std::to_string(err);
  return std::string(what) + " \"" + path + "\": " + text;
}

bool Attributes(const std::string& path, DWORD& attrs) {
  if (path.empty()) return false;
  attrs = GetFileAttributesW(Wide(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES;
}

bool LessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}
}  // namespace

char PathSeparator() { return '\\'; }
bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

bool FileExists(const std::string& path) {
  DWORD a = 0;
  return Attributes(path, a) && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::string& path) {
  DWORD a = 0;
  return Attributes(path, a) && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileSize(const std::string& path, uint64_t& size) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &d)) return false;
  if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  // The size comes in two 32-bit halves: high 1 and low 0 make 4294967296 bytes.
  size = (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  return true;
}

bool FileModifiedTime(const std::string& path, int64_t& unixSeconds) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &d)) return false;
  const uint64_t ticks = (static_cast<uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) |
                         d.ftLastWriteTime.dwLowDateTime;
  // FILETIME counts 100 ns from 1601-01-01.
  unixSeconds = static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
  return true;
}

bool RenameFile(const std::string& from, const std::string& to, std::string& error) {
  // The flag allows a move to another volume by copying and deleting. Replacing is not requested,
  // so an existing target file makes the call fail.
  if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_COPY_ALLOWED)) {
    error = LastErrorText("cannot rename file", from, GetLastError());
    return false;
  }
  return true;
}

bool RemoveFile(const std::string& path, std::string& error) {
  if (!DeleteFileW(Wide(path).c_str())) {
    error = LastErrorText("cannot delete file", path, GetLastError());
    return false;
  }
  return true;
}

// Skips the drive ("C:") or the server and share of a UNC path.
size_t detail::FolderWalkStart(const std::string& p) {
  // The default steps over a single leading separator.
  size_t start = 1;
  if (p.size() >= 2 && p[1] == ':') {
    start = 3;
  } else if (p.size() >= 2 && IsPathSeparator(p[0]) && IsPathSeparator(p[1])) {
    // Passes two separators, the one after the server and the one after the share: for
    // "\\srv\share\a" the result is 12, the index of "a".
    int seps = 0;
    start = 2;
    while (start < p.size() && seps < 2) {
      if (IsPathSeparator(p[start])) ++seps;
      ++start;
    }
  }
  return start;
}

bool detail::MakeFolder(const std::string& path) {
  // A folder that is already there counts as success, so walking down a partly existing path
  // works.
  return CreateDirectoryW(Wide(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// Returns bare names without the folder, leaving out subfolders. No match and an unreadable folder
// both give an empty list.
std::vector<std::string> FindFiles(const std::string& folder, const std::string& mask) {
  std::vector<std::string> names;
  std::string pattern = folder;
  if (!pattern.empty() && !IsPathSeparator(pattern.back())) pattern += '\\';
  pattern += mask;
  WIN32_FIND_DATAW d{};
  HANDLE h = FindFirstFileW(Wide(pattern).c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(Narrow(d.cFileName));
  } while (FindNextFileW(h, &d));
  FindClose(h);
  // Sorted here because the order in which the system lists files depends on the file system.
  std::sort(names.begin(), names.end(), LessNoCase);
  return names;
}

std::string ExpandEnvironment(const std::string& text) {
  const std::wstring in = Wide(text);
  // The size returned includes the terminating null, so the buffer has one character too many for
  // the text; reading it back through c_str() drops that. On failure the text is returned
  // unexpanded.
  const DWORD n = ExpandEnvironmentStringsW(in.c_str(), nullptr, 0);
  if (n == 0) return text;
  std::wstring out(n, L'\0');
  if (ExpandEnvironmentStringsW(in.c_str(), out.data(), n) == 0) return text;
  return Narrow(out.c_str());
}

// Keeps the final separator, so this result followed by BareFileName gives the path again:
// "C:\a\b.txt" splits into "C:\a\" and "b.txt". A colon separates too, for paths such as
// "C:b.txt".
std::string FolderOf(const std::string& path) {
  const size_t p = path.find_last_of("\\/:");
  return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string BareFileName(const std::string& path) {
  const size_t p = path.find_last_of("\\/:");
  return p == std::string::npos ? path : path.substr(p + 1);
}

// Null on failure; the caller owns the stream and closes it.
std::FILE* OpenFile(const std::string& path, const char* mode) {
  return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
}

bool SeekFile(std::FILE* f, int64_t offset, int origin) { return _fseeki64(f, offset, origin) == 0; }

int64_t TellFile(std::FILE* f) { return _ftelli64(f); }

bool TSharedAppendFile::CreateNew(const std::string& path, std::string& error) {
  Close();
  // CREATE_NEW fails if the file exists, so existing content is never overwritten. The share flags
  // let others read, write, rename or delete the file while it is open here.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = LastErrorText("cannot create file", path, GetLastError());
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

bool TSharedAppendFile::OpenExisting(const std::string& path, std::string& error) {
  Close();
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = LastErrorText("cannot open file", path, GetLastError());
    return false;
  }
  LARGE_INTEGER zero{};
  // A newly opened handle stands at offset 0; without this step, writing would overwrite the start
  // of the file.
  if (!SetFilePointerEx(h, zero, nullptr, FILE_END)) {
    error = LastErrorText("cannot seek in file", path, GetLastError());
    // The handle is not yet stored in the object, so Close would not release it.
    CloseHandle(h);
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

bool TSharedAppendFile::Write(const void* data, size_t size, size_t& written, std::string& error) {
  written = 0;
  if (handle_ == kNone) {
    error = "file is not open";
    return false;
  }
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  const char* p = static_cast<const char*>(data);
  while (written < size) {
    // WriteFile takes a 32-bit length, so large data goes out in pieces of at most 1 GiB: 3 GiB
    // takes at least three passes.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - written, 0x40000000));
    DWORD n = 0;
    if (!WriteFile(h, p + written, chunk, &n, nullptr)) {
      error = LastErrorText("cannot write file", "", GetLastError());
      return false;
    }
    // Prevents an endless loop when nothing is accepted. The result is still true, so callers have
    // to compare written with size.
    if (n == 0) break;
    written += n;
  }
  return true;
}

int64_t TSharedAppendFile::Size() const {
  LARGE_INTEGER s{};
  // -1 stands for a closed or failing file, which keeps it apart from an empty one.
  if (handle_ == kNone || !GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &s)) return -1;
  return static_cast<int64_t>(s.QuadPart);
}

void TSharedAppendFile::Close() {
  if (handle_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNone;
}

}  // namespace pf
