// The serial port on Windows: synchronous Win32 communications calls on the
// device namespace path, so COM10 and above open too. Time-outs are given to
// the system only when they change.
#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/pfSerial.h"
#include "platform/win32/pfSystemMessage.h"

// SettingsDump copies the flag word by its offset in this layout; a DCB of another size stops the
// build.
static_assert(sizeof(DCB) == 28, "DCBlength is 28");

namespace pf {
namespace {

std::string Hex8(DWORD v) { return SerialFormat("%08X", static_cast<unsigned>(v)); }
std::string Hex2(unsigned char c) { return SerialFormat("%02X", c); }

// Errors that mean the device went away (USB adapter unplugged): the handle
// is dropped so that the next operation opens the port again.
bool DeviceGone(DWORD err) {
  // Codes not listed leave the handle open, so the next operation goes on with the same port.
  switch (err) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_INVALID_HANDLE:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED: return true;
    default: return false;
  }
}

// The DWORD fields are printed as signed numbers, so MAXDWORD shows as -1.
std::string TimeoutsDump(const COMMTIMEOUTS& t) {
  return SerialFormat("RI: %d, RM: %d, RC: %d, WM: %d, WC: %d", static_cast<int>(t.ReadIntervalTimeout),
                      static_cast<int>(t.ReadTotalTimeoutMultiplier), static_cast<int>(t.ReadTotalTimeoutConstant),
                      static_cast<int>(t.WriteTotalTimeoutMultiplier), static_cast<int>(t.WriteTotalTimeoutConstant));
}

std::string SettingsDump(const DCB& d) {
  DWORD flags = 0;  // the bit fields after BaudRate, as one word
  // Bit fields have no address of their own, so the word is copied from the place right after
  // BaudRate.
  std::memcpy(&flags, reinterpret_cast<const char*>(&d) + offsetof(DCB, BaudRate) + sizeof(DWORD), sizeof flags);
  return SerialFormat(
      "DCBlength: %d, BaudRate: %d, Flags: %s, wReserved: %d, XonLim: %d, XoffLim: %d, ByteSize: %d, Parity: %d, "
      "StopBits: %d, XonChar: %s, XoffChar: %s, ErrorChar: %s, EofChar: %s, EvtChar: %s, wReserved1: %d",
      static_cast<int>(d.DCBlength), static_cast<int>(d.BaudRate), Hex8(flags).c_str(), d.wReserved, d.XonLim,
      d.XoffLim, d.ByteSize, d.Parity, d.StopBits, Hex2(static_cast<unsigned char>(d.XonChar)).c_str(),
      Hex2(static_cast<unsigned char>(d.XoffChar)).c_str(), Hex2(static_cast<unsigned char>(d.ErrorChar)).c_str(),
      Hex2(static_cast<unsigned char>(d.EofChar)).c_str(), Hex2(static_cast<unsigned char>(d.EvtChar)).c_str(),
      d.wReserved1);
}

// A COM port behind one synchronous handle. The line settings are fixed at construction and given
// to the driver by Open. Read and Write put their time-outs into wanted_, and ApplyTimeouts passes
// them on when they differ from applied_. Failures end in Error, which fills the text for
// ErrorDetail; those of the transfer calls go through IoError, which may also close the port.
class TSerialPortWin32 final : public TSerialPort {
 public:
  // Only prepares the settings; the device is first touched in Open. The line is 8 data bits, no
  // parity, one stop bit, without flow control and with DTR and RTS held off.
  TSerialPortWin32(const TSerialSettings& settings, TSerialObserver& observer) : observer_(observer) {
    name_ = SerialFormat("COM%d", settings.PortNumber);
    std::memset(&settings_, 0, sizeof settings_);
    settings_.DCBlength = sizeof(DCB);
    settings_.BaudRate = static_cast<DWORD>(settings.BaudRate);
    settings_.fBinary = 1;
    settings_.fParity = 0;
    settings_.fOutxCtsFlow = 0;
    settings_.fOutxDsrFlow = 0;
    settings_.fDtrControl = DTR_CONTROL_DISABLE;
    settings_.fDsrSensitivity = 0;
    settings_.fOutX = 0;
    settings_.fInX = 0;
    settings_.fRtsControl = RTS_CONTROL_DISABLE;
    // With this off, a line error does not block further reads and writes until it is cleared.
    settings_.fAbortOnError = 0;
    settings_.ByteSize = 8;
    settings_.Parity = NOPARITY;
    settings_.StopBits = ONESTOPBIT;
    // Must come before ForgetAppliedTimeouts, which copies wanted_.
    std::memset(&wanted_, 0, sizeof wanted_);
    ForgetAppliedTimeouts();
  }
  ~TSerialPortWin32() override { Close(); }

  const std::string& Name() const override { return name_; }
  bool IsOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }
  const std::string& ErrorDetail() const override { return detail_; }

  bool Open() override {
    if (IsOpen()) return true;
    const std::string path = "\\\\.\\" + name_;
    const DWORD access = GENERIC_READ | GENERIC_WRITE;
    const DWORD disposition = OPEN_EXISTING;
    const std::string call = SerialFormat("CreateFile(%s, %s, %s)", path.c_str(), Hex8(access).c_str(),
                                          Hex8(disposition).c_str());
    Trace(call);
    // Share mode 0 makes the port exclusive: while this handle is open, a second open fails.
    // Without the overlapped flag, ReadFile and WriteFile return only when done or timed out.
    const HANDLE h = CreateFileA(path.c_str(), access, 0, nullptr, disposition, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Error(call, GetLastError());
    handle_ = h;
    // A new handle has no time-outs of ours yet.
    ForgetAppliedTimeouts();
    // From here on a failed step leaves the handle open: the port counts as
    // open and later operations report their own errors.
    CheckCommErrors();
    const std::string setup = SerialFormat("SetupComm(%s, %s)", Hex8(kQueueSize).c_str(), Hex8(kQueueSize).c_str());
    Trace(setup);
    if (!SetupComm(handle_, kQueueSize, kQueueSize)) return Error(setup, GetLastError());
    CheckCommErrors();
    const std::string state = SerialFormat("SetCommState(%s)", SettingsDump(settings_).c_str());
    Trace(state);
    if (!SetCommState(handle_, &settings_)) return Error(state, GetLastError());
    // Sends whatever wanted_ holds, zeros at first or the values of the last Read or Write after a
    // reopening.
    return ApplyTimeouts();
  }

  bool Purge() override {
    const DWORD flags = PURGE_TXCLEAR | PURGE_RXCLEAR;
    Trace(SerialFormat("PurgeComm(0x%s)", Hex8(flags).c_str()));
    if (!PurgeComm(handle_, flags)) return IoError(SerialFormat("PurgeComm(%s)", Hex8(flags).c_str()), GetLastError());
    return true;
  }

  // A time-out is no failure here: the result is true and readCount is below count, possibly 0.
  // Callers have to look at readCount to tell a full read from a short one.
  bool Read(uint8_t* buffer, int count, int totalMs, int intervalMs, int& readCount) override {
    readCount = 0;
    if (count <= 0) return true;
    if (totalMs < 0) {
      // For this combination Windows returns at once with the bytes already received, or else
      // waits for the first one up to the constant. A totalMs of -200 thus waits at most 200 ms.
      wanted_.ReadIntervalTimeout = MAXDWORD;
      wanted_.ReadTotalTimeoutMultiplier = MAXDWORD;
      wanted_.ReadTotalTimeoutConstant = static_cast<DWORD>(-static_cast<int64_t>(totalMs));
    } else if (totalMs > 0) {
      // A negative intervalMs derives the allowed gap between bytes from the total: 1000 ms for 17
      // bytes gives 4000 / 20 = 200 ms, and a single byte gets the full 1000. The product is
      // formed in 64 bits so that a long total cannot overflow. An interval of 0 means no gap
      // limit, leaving only the total.
      wanted_.ReadIntervalTimeout = static_cast<DWORD>(
          intervalMs >= 0 ? intervalMs : static_cast<int>(static_cast<int64_t>(totalMs) * 4 / (count + 3)));
      wanted_.ReadTotalTimeoutMultiplier = 0;
      wanted_.ReadTotalTimeoutConstant = static_cast<DWORD>(totalMs);
    } else {
      // Returns at once with what the input queue already holds, even if that is nothing.
      wanted_.ReadIntervalTimeout = MAXDWORD;
      wanted_.ReadTotalTimeoutMultiplier = 0;
      wanted_.ReadTotalTimeoutConstant = 0;
    }
    if (!ApplyTimeouts()) return false;
    CheckCommErrors();
    Trace(SerialFormat("ReadFile(%d)", count));
    DWORD n = 0;
    const BOOL ok = ReadFile(handle_, buffer, static_cast<DWORD>(count), &n, nullptr);
    // Taken before the dump is formatted, which could change the last error.
    const DWORD err = GetLastError();
    // Set on failure too, so bytes that arrived before the error are still counted.
    readCount = static_cast<int>(n);
    const std::string got = SerialHexDump(std::string_view(reinterpret_cast<const char*>(buffer), n));
    if (!ok) return IoError(SerialFormat("ReadFile(%d). Readed: (%d) '%s'", count, readCount, got.c_str()), err);
    if (observer_.TraceEnabled()) Trace(SerialFormat("Readed: (%d) '%s'", readCount, got.c_str()));
    return true;
  }

  bool Write(std::string_view bytes, int timeoutMs, int& written) override {
    written = 0;
    wanted_.WriteTotalTimeoutMultiplier = 0;
    // Zero for both write values means no time-out at all, so a timeoutMs of 0 or less waits until
    // everything is sent.
    wanted_.WriteTotalTimeoutConstant = static_cast<DWORD>(timeoutMs > 0 ? timeoutMs : 0);
    if (!ApplyTimeouts()) return false;
    CheckCommErrors();
    const std::string hex = SerialHexDump(bytes);
    const int size = static_cast<int>(bytes.size());
    Trace(SerialFormat("WriteFile (%d) '%s'", size, hex.c_str()));
    DWORD n = 0;
    const BOOL ok = WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    const DWORD err = GetLastError();
    written = static_cast<int>(n);
    if (!ok) return IoError(SerialFormat("WriteFile (%d) '%s'). Writed: %d", size, hex.c_str(), written), err);
    Trace(SerialFormat("Writed:   (%d)", written));
    // A write that times out still succeeds in WriteFile, with fewer bytes counted. It is reported
    // as an error here, but the port stays open and written tells how far it got.
    if (written < size) return Error(SerialFormat("WriteFile send %d bytes but sended %d", size, written), err);
    return true;
  }

  void Close() override {
    if (!IsOpen()) return;
    // Needs the handle, so the last line errors are collected before it is closed.
    CheckCommErrors();
    Trace("CloseHandle()");
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  static constexpr DWORD kQueueSize = 1024;

  void Trace(const std::string& text) {
    if (observer_.TraceEnabled()) observer_.Trace(text);
  }

  // Makes the next ApplyTimeouts call SetCommTimeouts whatever is wanted.
  void ForgetAppliedTimeouts() {
    // A difference in one field is enough to fail the comparison in ApplyTimeouts. MAXDWORD + 1
    // wraps to 0, which differs as well.
    applied_ = wanted_;
    applied_.ReadIntervalTimeout = wanted_.ReadIntervalTimeout + 1;
  }

  bool ApplyTimeouts() {
    // The structure is five DWORDs without padding, so comparing bytes compares the values.
    if (std::memcmp(&wanted_, &applied_, sizeof(COMMTIMEOUTS)) == 0) return true;
    applied_ = wanted_;
    CheckCommErrors();
    const std::string call = SerialFormat("SetCommTimeouts(%s)", TimeoutsDump(wanted_).c_str());
    Trace(call);
    if (!SetCommTimeouts(handle_, &applied_)) {
      const DWORD err = GetLastError();
      // Not applied after all: the next operation tries again.
      ForgetAppliedTimeouts();
      return Error(call, err);
    }
    return true;
  }

  // The communication error mask, cleared in the driver.
  DWORD CommErrorMask() {
    DWORD errors = 0;
    COMSTAT stat;
    Trace("ClearCommError()");
    // Gives 0 for a closed port or a failed call, so Error can use it even when the port did not
    // open.
    if (handle_ == INVALID_HANDLE_VALUE || !ClearCommError(handle_, &errors, &stat)) return 0;
    return errors;
  }

  // Line errors are only passed to the observer; they do not fail the operation during which they
  // are found.
  void CheckCommErrors() {
    const DWORD mask = CommErrorMask();
    if (mask != 0) observer_.LineErrors(CommErrorMaskText(mask));
  }

  // Records a failed call: "<call> : WinErr: 0x<code> (<message>) ComErr: <mask>".
  // `err` is GetLastError taken right after the call, before any formatting
  // or tracing could change it.
  bool Error(const std::string& call, DWORD err) {
    // Reading the mask also clears it, so errors named in this text are not reported to LineErrors
    // again.
    const DWORD mask = CommErrorMask();
    detail_ = SerialFormat("%s : WinErr: 0x%s (%s) ComErr: %s", call.c_str(), Hex8(err).c_str(),
                           SystemMessageText(err).c_str(), CommErrorMaskText(mask).c_str());
    lastError_ = err;
    return false;
  }

  bool IoError(const std::string& call, DWORD err) {
    // Runs before Close because the mask can be read only while the handle is open. Close leaves
    // detail_ alone, so the text outlives the handle.
    Error(call, err);
    if (DeviceGone(lastError_)) Close();
    return false;
  }

  // Held by reference and used even by the destructor through Close, so the observer must outlive
  // the port.
  TSerialObserver& observer_;
  std::string name_;
  std::string detail_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  DCB settings_;
  COMMTIMEOUTS wanted_;
  COMMTIMEOUTS applied_;
  DWORD lastError_ = 0;
};

}  // namespace

// The port comes back unopened in the serial case; a TCP path is decided first, and then
// PortNumber is not looked at here.
std::unique_ptr<TSerialPort> CreateSerialPort(const TSerialSettings& settings, TSerialObserver& observer) {
  if (IsTcpPath(settings.PortPath)) return CreateTcpStream(settings, observer);
  return std::make_unique<TSerialPortWin32>(settings, observer);
}

}  // namespace pf
