/*
 * Answers questions about files and changes them through POSIX calls, lists folders, expands
 * environment variables, splits paths and writes to a file held open by descriptor. Functions with
 * an error string put the reason of a failure there, while the plain queries just return false or
 * an empty list. TSharedAppendFile keeps its descriptor in handle_: CreateNew or OpenExisting sets
 * it, Write and Size use it, and kNone means closed.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/pfFiles.h"
#include "platform/pfFilesWalk.h"

namespace pf {
namespace {
std::string ErrnoText(const char* what, const std::string& path, int err) {
  return std::string(what) + " \"" + path + "\": " + std::strerror(err);
}

bool IsNameChar(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
}  // namespace

char PathSeparator() { return '/'; }
bool IsPathSeparator(char c) { return c == '/'; }

bool FileExists(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to nowhere counts as missing. Whatever is not a folder
  // passes, devices and pipes included.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileSize(const std::string& path, uint64_t& size) {
  struct stat st {};
  // On failure `size` keeps the value the caller gave it.
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool FileModifiedTime(const std::string& path, int64_t& unixSeconds) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  unixSeconds = static_cast<int64_t>(st.st_mtime);
  return true;
}

bool RenameFile(const std::string& from, const std::string& to, std::string& error) {
  // link + unlink refuses an existing target, where rename would replace it.
  if (::link(from.c_str(), to.c_str()) != 0) {
    const int err = errno;
    // These codes mean that link is not possible here; EPERM also comes for a folder. Other codes,
    // such as EEXIST for a taken target name, end the rename.
    if (err != EPERM && err != ENOSYS && err != EOPNOTSUPP) {
      error = ErrnoText("cannot rename file", from, err);
      return false;
    }
    // File systems without hard links: check, then rename.
    if (FileExists(to) || FolderExists(to)) {
      // No system call failed at this point, so EEXIST is supplied by hand to word the message as
      // link would have.
      error = ErrnoText("cannot rename file", from, EEXIST);
      return false;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
      error = ErrnoText("cannot rename file", from, errno);
      return false;
    }
    return true;
  }
  if (::unlink(from.c_str()) != 0) {
    // Until unlink succeeds the file has both names. The message is built before the new name is
    // taken back, because that call may overwrite errno.
    error = ErrnoText("cannot remove renamed file", from, errno);
    ::unlink(to.c_str());
    return false;
  }
  return true;
}

bool RemoveFile(const std::string& path, std::string& error) {
  if (::unlink(path.c_str()) != 0) {
    error = ErrnoText("cannot delete file", path, errno);
    return false;
  }
  return true;
}

size_t detail::FolderWalkStart(const std::string&) { return 1; }

// A folder that is already there counts as made, so two processes creating the same path do not
// fail each other. The process's umask narrows the 0777.
bool detail::MakeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST; }

std::vector<std::string> FindFiles(const std::string& folder, const std::string& mask) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // With FNM_PERIOD a leading dot must be matched by a dot in the mask: "*" passes over
    // ".profile", ".*" finds it.
    if (::fnmatch(mask.c_str(), e->d_name, FNM_PERIOD) != 0) continue;
    std::string full = folder;
    // An empty folder gets no slash, otherwise "a.txt" in the current folder would be looked up as
    // "/a.txt".
    if (!full.empty() && full.back() != '/') full += '/';
    full += e->d_name;
    if (FolderExists(full)) continue;
    names.push_back(e->d_name);
  }
  ::closedir(d);
  // readdir promises no order; sorting by bytes makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// Replaces %NAME%, ${NAME} and $NAME by the variable's value. An unset name stays in the text as
// written, and inserted values are not searched again.
std::string ExpandEnvironment(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '%') {
      const size_t end = text.find('%', i + 1);
      // The name must not be empty, so "%%" stays. When the name is unset only the first '%' is
      // copied, which lets the second open a new name: with x unset, "%x%HOME%" gives "%x" and the
      // value of HOME.
      if (end != std::string::npos && end > i + 1) {
        const std::string name = text.substr(i + 1, end - i - 1);
        if (const char* v = std::getenv(name.c_str())) {
          out += v;
          i = end + 1;
          continue;
        }
      }
    } else if (c == '$' && i + 1 < text.size()) {
      if (text[i + 1] == '{') {
        const size_t end = text.find('}', i + 2);
        if (end != std::string::npos && end > i + 2) {
          const std::string name = text.substr(i + 2, end - i - 2);
          if (const char* v = std::getenv(name.c_str())) {
            out += v;
            i = end + 1;
            continue;
          }
        }
      } else if (IsNameChar(text[i + 1]) && !(text[i + 1] >= '0' && text[i + 1] <= '9')) {
        size_t end = i + 1;
        while (end < text.size() && IsNameChar(text[end])) ++end;
        const std::string name = text.substr(i + 1, end - i - 1);
        if (const char* v = std::getenv(name.c_str())) {
          out += v;
          i = end;
          continue;
        }
      }
    }
    out += c;
    ++i;
  }
  return out;
}

std::string FolderOf(const std::string& path) {
  const size_t p = path.find_last_of('/');
  // The slash stays with the folder, so FolderOf plus BareFileName gives the path again:
  // "/a/b.txt" splits into "/a/" and "b.txt".
  return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string BareFileName(const std::string& path) {
  const size_t p = path.find_last_of('/');
  return p == std::string::npos ? path : path.substr(p + 1);
}

std::FILE* OpenFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool SeekFile(std::FILE* f, int64_t offset, int origin) { return ::fseeko(f, static_cast<off_t>(offset), origin) == 0; }

int64_t TellFile(std::FILE* f) { return static_cast<int64_t>(::ftello(f)); }

bool TSharedAppendFile::CreateNew(const std::string& path, std::string& error) {
  Close();
  // O_EXCL makes the test for an existing file and the creation one step, so of two processes only
  // one succeeds. O_CLOEXEC keeps the descriptor out of programs started later.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = ErrnoText("cannot create file", path, errno);
    return false;
  }
  handle_ = fd;
  return true;
}

bool TSharedAppendFile::OpenExisting(const std::string& path, std::string& error) {
  Close();
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = ErrnoText("cannot open file", path, errno);
    return false;
  }
  // handle_ is set only after this succeeds; something without a position, such as a pipe, is
  // refused here and the object stays closed.
  if (::lseek(fd, 0, SEEK_END) < 0) {
    error = ErrnoText("cannot seek in file", path, errno);
    ::close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

bool TSharedAppendFile::Write(const void* data, size_t size, size_t& written, std::string& error) {
  written = 0;
  if (handle_ == kNone) {
    error = "file is not open";
    return false;
  }
  const char* p = static_cast<const char*>(data);
  while (written < size) {
    // write may take less than it is offered: if 6 of 10 bytes go out, the next pass offers the
    // remaining 4 from p + 6.
    const ssize_t n = ::write(static_cast<int>(handle_), p + written, size - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::string("cannot write file: ") + std::strerror(errno);
      return false;
    }
    // Ends the loop without an error, so the caller has to compare `written` with `size` even when
    // the result is true.
    if (n == 0) break;
    written += static_cast<size_t>(n);
  }
  return true;
}

int64_t TSharedAppendFile::Size() const {
  struct stat st {};
  // Gives -1 for a closed file as well as a failed call, which keeps both apart from an empty
  // file's 0.
  if (handle_ == kNone || ::fstat(static_cast<int>(handle_), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

void TSharedAppendFile::Close() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  // Forgetting the number makes a second Close harmless; the system may already have given it to
  // another file.
  handle_ = kNone;
}

}  // namespace pf
