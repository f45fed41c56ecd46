#include "common/uZip.h"

#include <zip.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/uClock.h"
#include "platform/pfFiles.h"

namespace {
// minizip reaches the file system through these, so archive paths are UTF-8
// on every system.
voidpf ZCALLBACK OpenCb(voidpf, const void* filename, int mode) {
  // A mode with neither the create nor the existing bit opens read-only. Creating is tested first,
  // and its "wb" truncates the file.
  const char* m = "rb";
  if (mode & ZLIB_FILEFUNC_MODE_CREATE)
    m = "wb";
  else if (mode & ZLIB_FILEFUNC_MODE_EXISTING)
    m = "r+b";
  return pf::OpenFile(static_cast<const char*>(filename), m);
}
uLong ZCALLBACK ReadCb(voidpf, voidpf stream, void* buf, uLong size) {
  return static_cast<uLong>(std::fread(buf, 1, size, static_cast<std::FILE*>(stream)));
}
uLong ZCALLBACK WriteCb(voidpf, voidpf stream, const void* buf, uLong size) {
  return static_cast<uLong>(std::fwrite(buf, 1, size, static_cast<std::FILE*>(stream)));
}
ZPOS64_T ZCALLBACK TellCb(voidpf, voidpf stream) {
  const int64_t p = pf::TellFile(static_cast<std::FILE*>(stream));
  return p < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(p);
}
long ZCALLBACK SeekCb(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  int o = SEEK_SET;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) o = SEEK_CUR;
  if (origin == ZLIB_FILEFUNC_SEEK_END) o = SEEK_END;
  return pf::SeekFile(static_cast<std::FILE*>(stream), static_cast<int64_t>(offset), o) ? 0 : -1;
}
int ZCALLBACK CloseCb(voidpf, voidpf stream) { return std::fclose(static_cast<std::FILE*>(stream)); }
int ZCALLBACK ErrorCb(voidpf, voidpf stream) { return std::ferror(static_cast<std::FILE*>(stream)); }

zlib_filefunc64_def FileFunctions() {
  zlib_filefunc64_def f{};
  f.zopen64_file = OpenCb;
  f.zread_file = ReadCb;
  f.zwrite_file = WriteCb;
  f.ztell64_file = TellCb;
  f.zseek64_file = SeekCb;
  f.zclose_file = CloseCb;
  f.zerror_file = ErrorCb;
  f.opaque = nullptr;
  return f;
}

// The DOS date of a zip entry holds local time from 1980 on.
tm_zip ZipTime(int64_t unixSeconds) {
  const TLocalTime t = ToLocalTime(TClockPoint(std::chrono::seconds(unixSeconds)));
  tm_zip z{};
  if (t.Year < 1980) {
    // An earlier time becomes 1980-01-01 00:00:00; the month and the time of day keep their zeros
    // from the initialisation.
    z.tm_year = 1980;
    z.tm_mday = 1;
    return z;
  }
  z.tm_year = static_cast<uInt>(t.Year);
  // minizip counts months from 0, so March goes in as 2.
  z.tm_mon = static_cast<uInt>(t.Month - 1);
  z.tm_mday = static_cast<uInt>(t.Day);
  z.tm_hour = static_cast<uInt>(t.Hour);
  z.tm_min = static_cast<uInt>(t.Minute);
  z.tm_sec = static_cast<uInt>(t.Second);
  return z;
}

bool HasNonAscii(const std::string& s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

struct TFileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
}  // namespace

bool ZipSingleFile(const std::string& zipPath, const std::string& sourcePath, const std::string& nameInZip,
                   std::string& error) {
  uint64_t size = 0;
  int64_t mtime = 0;
  if (!pf::FileSize(sourcePath, size) || !pf::FileModifiedTime(sourcePath, mtime)) {
    error = "cannot read file \"" + sourcePath + "\"";
    return false;
  }
  std::unique_ptr<std::FILE, TFileCloser> in(pf::OpenFile(sourcePath, "rb"));
  if (!in) {
    error = "cannot open file \"" + sourcePath + "\"";
    return false;
  }
  std::string ignored;
  // The old archive goes only after the source has been opened, so an unreadable source leaves it
  // in place.
  if (pf::FileExists(zipPath)) pf::RemoveFile(zipPath, ignored);

  zlib_filefunc64_def io = FileFunctions();
  zipFile zf = zipOpen2_64(zipPath.c_str(), APPEND_STATUS_CREATE, nullptr, &io);
  if (!zf) {
    error = "cannot create archive \"" + zipPath + "\"";
    return false;
  }
  zip_fileinfo info{};
  info.tmz_date = ZipTime(mtime);
  // Bit 11 marks the entry name as UTF-8.
  const uLong flags = HasNonAscii(nameInZip) ? (1u << 11) : 0u;
  // Must be known before the entry is opened, because its local header is written first. The limit
  // is 4294967295, one byte below 4 GiB, since that value in a 32-bit size field is itself the
  // zip64 marker.
  const int zip64 = size >= 0xFFFFFFFFull ? 1 : 0;
  // The negative window size selects raw deflate, the form zip entries hold, without the zlib
  // header and trailer.
  bool ok = zipOpenNewFileInZip4_64(zf, nameInZip.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0,
                                    -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, flags,
                                    zip64) == ZIP_OK;
  if (!ok) error = "cannot add \"" + nameInZip + "\" to archive \"" + zipPath + "\"";
  std::vector<char> buf(1 << 16);
  while (ok) {
    const size_t n = std::fread(buf.data(), 1, buf.size(), in.get());
    // Zero bytes mean either the end of the file or a read error; only ferror tells them apart.
    if (n == 0) {
      if (std::ferror(in.get())) {
        error = "cannot read file \"" + sourcePath + "\"";
        ok = false;
      }
      break;
    }
    if (zipWriteInFileInZip(zf, buf.data(), static_cast<unsigned>(n)) != ZIP_OK) {
      error = "cannot write archive \"" + zipPath + "\"";
      ok = false;
    }
  }
  if (ok && zipCloseFileInZip(zf) != ZIP_OK) {
    error = "cannot finish archive \"" + zipPath + "\"";
    ok = false;
  }
  // Runs after a failure too, because it releases the archive handle; its own error is reported
  // only when no earlier one was.
  if (zipClose(zf, nullptr) != ZIP_OK && ok) {
    error = "cannot close archive \"" + zipPath + "\"";
    ok = false;
  }
  // Comes after zipClose, since Windows normally refuses to delete an open file. The removal's own
  // message goes to a separate string, so the caller still sees the original cause.
  if (!ok) pf::RemoveFile(zipPath, ignored);
  return ok;
}
