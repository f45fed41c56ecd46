#pragma once
// The host's own reading of its arguments: files, XML texts and numbers
// named on the command line or in a script.
#include <cstdint>
#include <string>

namespace host {

// The whole file; false when it cannot be opened.
bool ReadFile(const std::string& path, std::string& text);
// A regular file this user may read: a folder opens, but reads nothing.
bool ReadableFile(const std::string& path);
// An argument that is XML text itself rather than a file name: its first
// character after blanks is '<' or a UTF-8 byte-order mark.
bool IsXmlText(const std::string& arg);
// A whole number in C notation (decimal, 0x hexadecimal, 0 octal).
bool ParseInt(const std::string& text, int64_t& value);

// Where the host keeps a log that is not in a folder of the user's choosing:
// the user's state folder ($XDG_STATE_HOME/xelo-host, else
// ~/.local/state/xelo-host, made when missing) or, without a home or when
// that cannot be made, the current folder.
std::string UserLogFolder();

// A scratch folder under /tmp, removed with the object; Path is empty when
// none could be made.
struct TScratch {
  std::string Path;
  TScratch();
  ~TScratch();
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;
};

}  // namespace host
