#pragma once
// The archive writer of the log: one file per zip archive, deflated at
// level 6, carrying the file's modification time.
#include <string>

// Creates `zipPath` (replacing an older archive of that name) holding the
// file `sourcePath` under `nameInZip`. On failure the partial archive is
// removed and `error` says why. Files of 4 GiB and more get zip64 records.
bool ZipSingleFile(const std::string& zipPath, const std::string& sourcePath, const std::string& nameInZip,
                   std::string& error);
