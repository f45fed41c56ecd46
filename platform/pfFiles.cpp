// The parts of the file-system interface that are the same on every system.
#include "platform/pfFiles.h"
#include "platform/pfFilesWalk.h"

namespace pf {

bool CreateFolders(const std::string& path) {
  if (path.empty()) return false;
  if (FolderExists(path)) return true;
  std::string p = path;
  while (p.size() > 1 && IsPathSeparator(p.back())) p.pop_back();
  for (size_t i = detail::FolderWalkStart(p); i <= p.size(); ++i) {
    if (i == p.size() || IsPathSeparator(p[i])) {
      const std::string part = p.substr(0, i);
      if (!FolderExists(part) && !detail::MakeFolder(part)) return false;
    }
  }
  return FolderExists(path);
}

}  // namespace pf
