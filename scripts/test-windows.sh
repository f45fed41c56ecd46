#!/usr/bin/env bash
# Cross-builds both Windows DLLs and checks them without running Windows:
# PE format, exactly the fifteen undecorated exports, the version resource
# (and the configuration schema when the repository has one), and an import
# table of Windows system DLLs only. When wine64 is present, a small host
# loads the x86-64 DLL and asks it for its protocol version, and a check
# program exercises the Windows implementations (module, version resource,
# stack walk and crash dump, code pages). Then a host that loads the DLL like
# a cash-desk program runs end-to-end scenarios against the register
# simulator, reached as COM12 and COM5 of a private Wine prefix, and the
# simulator's journal and tape and the driver's logs and archives are checked.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-2}

EXPORTS="XeloCustomerDisplay XeloDone XeloFiscalDocument XeloGetLastLogicError XeloGetOptions XeloGetStatus
XeloGetZReportData XeloInit XeloInitXML XeloMaxProtocolSupported XeloMenuOperation XeloOpenDrawer XeloProgram
XeloStarted XeloUnfiscalPrint"
# Import libraries every Windows installation has.
SYSTEM_DLLS='^(kernel32|advapi32|user32|gdi32|shell32|ole32|oleaut32|version|msvcrt|ws2_32|bcrypt|ntdll|shlwapi|comdlg32|comctl32|rpcrt4|crypt32|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$'

fail() { echo "test-windows: FAIL: $*" >&2; exit 1; }

# Warnings are errors in the driver's targets here too: the 32-bit build is
# where a size_t narrower than int64_t shows.
build() {  # <dir> <toolchain>
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/$2" \
    -DXELO_STRICT_WARNINGS=ON >/dev/null
  cmake --build "$1" -j "$JOBS" --target XeloViki >/dev/null
}

check_dll() {  # <dll> <objdump> <magic>
  local dll=$1 objdump=$2 magic=$3
  [ -f "$dll" ] || fail "$dll was not built"
  local info
  info=$("$objdump" -p "$dll")
  grep -Eq "^Magic[[:space:]].*\($magic\)" <<<"$info" || fail "$dll is not $magic"

  # Export names: the lines of the name table after "[Ordinal/Name Pointer] Table".
  local names
  names=$(awk '/\[Ordinal\/Name Pointer\] Table/ {t=1; next} t && /^[ \t]*\[ *[0-9]+\] / {print $NF; next} t && NF==0 {t=0}' <<<"$info" | sort)
  local want
  want=$(tr ' ' '\n' <<<"$EXPORTS" | tr -s '\n' | sort)
  if [ "$names" != "$want" ]; then
    diff <(echo "$want") <(echo "$names") >&2 || true
    fail "$dll does not export exactly the fifteen functions"
  fi
  grep -q '@' <<<"$names" && fail "$dll exports decorated names"

  local dlls bad
  dlls=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$info")
  bad=$(grep -Ev "$SYSTEM_DLLS" <<<"$dlls" || true)
  [ -z "$bad" ] || fail "$dll imports non-system DLLs: $bad"

  python3 - "$dll" <<'PY' || fail "$dll: version resource check failed"
import struct, sys, os
data = open(sys.argv[1], 'rb').read()
sig = data.find(struct.pack('<I', 0xFEEF04BD))
if sig < 0:
    sys.exit("no VS_FIXEDFILEINFO")
ms, ls = struct.unpack_from('<II', data, sig + 8)
version = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
if version != (7, 67, 72, 0):
    sys.exit("file version %s" % (version,))
def utf16(s): return s.encode('utf-16-le')
for text in ("041904E3", "040904E4", "FileDescription", "Xelo driver for Viki Print fiscal printer"):
    if utf16(text) not in data:
        sys.exit("missing %r in the version resource" % text)
if os.path.exists("res/DeviceConfig.xsd"):
    if utf16("DEVICECONFIGV01XSD") not in data:
        sys.exit("missing the DEVICECONFIGV01XSD resource")
    # Raw data: the schema file byte for byte.
    if open("res/DeviceConfig.xsd", "rb").read() not in data:
        sys.exit("the DEVICECONFIGV01XSD resource is not the schema file")
PY
  echo "test-windows: $dll ok (${magic//\\/}, 15 exports, version 7.67.72.0, system imports only)"
}

# ---- end to end under Wine: the x86-64 DLL, a host loading it like a cash-desk
# program, and the register simulator reached as a COM port of the prefix.
SIM_PID=
stop_sim() {
  if [ -n "$SIM_PID" ]; then
    kill "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
    SIM_PID=
  fi
}
# The Wine server of the private prefix, kept alive from the first program
# to the last: a server that shuts down on its idle timer just as the next
# program starts takes that program with it (it ends killed, status 137).
WINESERVER_UP=
stop_all() {
  stop_sim
  if [ -n "$WINESERVER_UP" ]; then "$WINESERVER_UP" -k >/dev/null 2>&1 || true; fi
}
trap stop_all EXIT

# Starts xelo-sim with a link <prefix>/dosdevices/com<n> to its terminal; the
# TZ it runs in sets the register's clock.
start_sim() {  # <run dir> <COM number> <TZ of the register>
  local dir=$1 com=$2 tz=$3
  TZ=$tz "$SIM" --link "$WINEPREFIX/dosdevices/com$com" --tape "$dir/tape.txt" --control "$dir/control" \
    >"$dir/sim.out" 2>"$dir/sim.err" </dev/null &
  SIM_PID=$!
  local i
  for i in $(seq 100); do
    [ -s "$dir/sim.out" ] && [ -p "$dir/control" ] && [ -L "$WINEPREFIX/dosdevices/com$com" ] && return 0
    sleep 0.1
  done
  fail "xelo-sim did not start: $(cat "$dir/sim.err")"
}

# The simulator's journal of requests, one "#n id .. cmd CC err EE [fields]" line each.
sim_journal() {  # <run dir>
  local dir=$1 i
  echo "journal 1000" >"$dir/control"
  for i in $(seq 100); do
    grep -q '^#' "$dir/sim.err" && { sleep 0.2; grep '^#' "$dir/sim.err"; return 0; }
    sleep 0.1
  done
  fail "xelo-sim did not print its journal"
}

run_host() {  # <run dir> <scenario> <COM number> <logs folder (Windows)>
  local out
  out=$(cd build/win64 && TZ=UTC timeout 300 "$WINE" XeloHost.exe XeloViki.dll "$2" "$3" "$4" 2>/dev/null | tr -d '\r') ||
    { echo "$out" >&2; fail "XeloHost $2 under wine"; }
  echo "$out" >"$1/host.txt"
  echo "test-windows: ${out##*$'\n'}"
}

expect_journal() {  # <journal> <what> <extended regex>
  grep -Eq "$3" <<<"$1" || fail "simulator journal: $2 missing"
}

windows_e2e() {
  SIM=${XELO_SIM:-build/asan/xelo-sim}
  if [ ! -x "$SIM" ]; then
    cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DXELO_SANITIZE=ON >/dev/null
    cmake --build build/asan -j "$JOBS" --target xelo-sim >/dev/null
  fi
  x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -Wall -Wextra -static -Iinclude -o build/win64/XeloHost.exe \
    tests/export/wine/XeloHost.cpp
  local logs=$WINEPREFIX/drive_c/xelo-logs runs=$ROOT/build/wine-run journal
  rm -rf "$logs" "$runs"
  mkdir -p "$runs/sale" "$runs/tcp" "$runs/clock" "$runs/exit"

  # COM12: only the device namespace path opens ports above COM9.
  start_sim "$runs/sale" 12 UTC
  run_host "$runs/sale" sale 12 'C:\xelo-logs\sale'
  journal=$(sim_journal "$runs/sale")
  stop_sim
  expect_journal "$journal" "BeginWork accepted" 'cmd 10 err 00'
  expect_journal "$journal" "the receipt's items" 'cmd 42 err 00 \[Хлеб\]'
  expect_journal "$journal" "the cash payment" 'cmd 47 err 00 \[0\] \[200\] \[Наличные\]'
  expect_journal "$journal" "the receipt's close" 'cmd 31 err 00'
  expect_journal "$journal" "the QR code" 'cmd 41 err 00 .*\[https://example.ru/order/42\]'
  expect_journal "$journal" "the drawer pulse" 'cmd 80 err 00'
  expect_journal "$journal" "the X report" 'cmd 20 err 00'
  # 0x48 (no more data) ends the reading of the registration data.
  ! grep -Ev 'cmd 78 err 48 \[21\]' <<<"$journal" | grep -Eq 'err (0[1-9A-F]|[1-9A-F][0-9A-F])' ||
    fail "simulator journal: a request failed"
  grep -q '^\[QR: https://example.ru/order/42\]$' "$runs/sale/tape.txt" || fail "tape: no QR code"
  grep -q '^X-ОТЧЕТ$' "$runs/sale/tape.txt" || fail "tape: no X report"
  grep -Eq '^НАЛИЧНЫМИ +=200\.00$' "$runs/sale/tape.txt" || fail "tape: no cash payment"
  python3 - "$logs/sale/XeloViki.logs.archive/XeloViki_1_2020-01-01.log.zip" <<'PY' || fail "log archive"
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    info = z.getinfo("XeloViki_1_2020-01-01.log")
    assert info.compress_type == zipfile.ZIP_DEFLATED, info.compress_type
    assert z.read(info) == b"an earlier day\r\n"
PY
  echo "test-windows: sale on COM12 under wine: receipt, QR code, X report in the register's journal and tape; log archived"

  # The register behind a serial device server: the same sale over TCP on
  # loopback, through Winsock.
  local tcp
  TZ=UTC "$SIM" --tcp 0 --tape "$runs/tcp/tape.txt" --control "$runs/tcp/control" \
    >"$runs/tcp/sim.out" 2>"$runs/tcp/sim.err" </dev/null &
  SIM_PID=$!
  for i in $(seq 100); do
    [ -s "$runs/tcp/sim.out" ] && [ -p "$runs/tcp/control" ] && break
    sleep 0.1
  done
  tcp=$(head -n 1 "$runs/tcp/sim.out")
  [[ $tcp == tcp://127.0.0.1:* ]] || fail "xelo-sim --tcp did not start: $(cat "$runs/tcp/sim.err")"
  run_host "$runs/tcp" sale "$tcp" 'C:\xelo-logs\tcp'
  journal=$(sim_journal "$runs/tcp")
  stop_sim
  expect_journal "$journal" "the receipt's items over TCP" 'cmd 42 err 00 \[Хлеб\]'
  expect_journal "$journal" "the receipt's close over TCP" 'cmd 31 err 00'
  grep -Eq '^НАЛИЧНЫМИ +=200\.00$' "$runs/tcp/tape.txt" || fail "tape over TCP: no cash payment"
  echo "test-windows: sale over TCP ($tcp) under wine"

  # The register's clock three hours ahead of the computer's: BeginWork
  # answers 0x0B and the driver asks the host to check the time.
  start_sim "$runs/clock" 5 UTC-3
  run_host "$runs/clock" clock 5 'C:\xelo-logs\clock'
  journal=$(sim_journal "$runs/clock")
  stop_sim
  expect_journal "$journal" "BeginWork with the clock difference" 'cmd 10 err 0B'
  expect_journal "$journal" "the X report after the warning" 'cmd 20 err 00'
  echo "test-windows: clock warning on COM5 under wine answered through the host callback"

  # A process that ends with the library loaded and an instance live: the
  # last lines reach the log, written while the library is finalised.
  # Wine stops the other threads of an ending process with a signal, not at
  # once as Windows does, and a thread stopped inside Wine's own file calls
  # now and then upsets the end of the process: Wine's loader is killed
  # (status 137) after the process has finished, or asserts on its handle
  # cache ("server_get_unix_fd") when the driver writes its last lines. Only
  # those two signatures are tried again, at most twice.
  local attempt rc exitlog
  for attempt in 1 2 3; do
    rm -rf "$logs/exit"
    rc=0
    (cd build/win64 && TZ=UTC timeout 300 "$WINE" XeloHost.exe XeloViki.dll exit 99 'C:\xelo-logs\exit') \
      >"$runs/exit/host.txt" 2>"$runs/exit/host.err" || rc=$?
    exitlog=$(cat "$logs"/exit/XeloViki_3_*.log 2>/dev/null || true)
    if [ "$rc" = 0 ] && grep -q 'XeloDone() Stop driver' <<<"$exitlog"; then break; fi
    if [ "$attempt" -lt 3 ] && { [ "$rc" = 137 ] || grep -q 'server_get_unix_fd: Assertion' "$runs/exit/host.err"; }; then
      echo "test-windows: exit scenario attempt $attempt: Wine ended the process badly (status $rc); once more"
      continue
    fi
    tr -d '\r' <"$runs/exit/host.txt" >&2
    tail -n 5 "$runs/exit/host.err" >&2
    [ "$rc" = 0 ] || fail "XeloHost exit under wine: status $rc"
    fail "the log of a process that ended without unloading lacks its last line"
  done
  echo "test-windows: $(tr -d '\r' <"$runs/exit/host.txt" | tail -n 1)"
  # A port that does not exist: the error names the call on the device namespace path.
  grep -Fq 'TCOMprt.fOpen(COM99)-> CreateFile(\\.\COM99, C0000000, 00000003) : WinErr: 0x00000002 (' <<<"$exitlog" ||
    fail "the log lacks the port's CreateFile error"
  echo "test-windows: process exit with a live instance writes the log's last lines"
}

build build/win32 mingw-i686.cmake
check_dll build/win32/XeloViki.dll i686-w64-mingw32-objdump PE32
# stdcall on i686: the callee removes its arguments, which the compiler marks
# with @<bytes of arguments> on the symbol before the def file strips it.
STDCALL="XeloInit@16 XeloInitXML@20 XeloDone@4 XeloGetStatus@12 XeloFiscalDocument@16 XeloUnfiscalPrint@12
XeloCustomerDisplay@12 XeloProgram@8 XeloOpenDrawer@8 XeloGetZReportData@12 XeloMenuOperation@12 XeloGetOptions@32
XeloGetLastLogicError@8 XeloMaxProtocolSupported@0 XeloStarted@4"
symbols=$(i686-w64-mingw32-nm --defined-only build/win32/CMakeFiles/XeloViki.dir/export/XeloExports.cpp.obj)
for s in $STDCALL; do
  grep -q " T _$s\$" <<<"$symbols" || fail "i686 $s is not a stdcall function with those arguments"
done
echo "test-windows: i686 exports are stdcall with the host's argument sizes"
# The Windows host compiles as a 32-bit program too (its records and stdcall
# pointer types as a 32-bit host declares them); it cannot run here.
i686-w64-mingw32-g++-posix -std=c++20 -O1 -Wall -Wextra -static -Iinclude -o build/win32/XeloHost.exe tests/export/wine/XeloHost.cpp ||
  fail "the host does not build for i686"

build build/win64 mingw-x86_64.cmake
check_dll build/win64/XeloViki.dll x86_64-w64-mingw32-objdump 'PE32\+'

WINE=/usr/lib/wine/wine64
if [ -x "$WINE" ]; then
  probe=build/win64/XeloProbe.exe
  x86_64-w64-mingw32-g++-posix -O1 -static -o "$probe" tests/export/wine/XeloProbe.cpp
  export WINEPREFIX=$ROOT/build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  WINESERVER_UP=$(dirname "$WINE")/wineserver
  # One left over from an interrupted run may be on its idle timer.
  "$WINESERVER_UP" -k 2>/dev/null || true
  "$WINESERVER_UP" -w 2>/dev/null || true
  # Its object dump when it is stopped goes to a file, not into the test's output.
  "$WINESERVER_UP" -p >"$ROOT/build/wineserver.log" 2>&1
  out=$(cd build/win64 && timeout 300 "$WINE" XeloProbe.exe XeloViki.dll 2>/dev/null | tr -d '\r') ||
    fail "the probe did not run under wine: $out"
  [ "$out" = $'67\nunloaded' ] || fail "the probe under wine printed '$out', expected 67 and unloaded"
  echo "test-windows: XeloMaxProtocolSupported under wine = 67; unloading with a live instance works"
  cmake --build build/win64 -j "$JOBS" --target XeloWinCheck >/dev/null
  out=$(cd build/win64 && timeout 300 "$WINE" XeloWinCheck.exe XeloViki.dll 2>/dev/null | tr -d '\r') ||
    fail "Windows implementation checks under wine: $out"
  echo "test-windows: Windows implementation checks under wine passed"
  windows_e2e
fi
echo "test-windows: all checks passed"
