#pragma once
// What CreateFolders (pfFiles.cpp) needs of each system: where the walk down
// a path starts and how one folder is made.
#include <cstddef>
#include <string>

namespace pf::detail {

// The length of the path's root, which is never created: "/" on POSIX; a
// drive ("C:\") or a server and share ("\\server\share\") on Windows.
size_t FolderWalkStart(const std::string& path);
// Creates one folder whose parent exists; true when it was made or was
// there already.
bool MakeFolder(const std::string& path);

}  // namespace pf::detail
