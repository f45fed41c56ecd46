#!/usr/bin/env bash
# Cross-builds both Windows DLLs and checks them without running Windows:
# PE format, exactly the fifteen undecorated exports, the version resource
# (and the configuration schema when the repository has one), and an import
# table of Windows system DLLs only. When wine64 is present, a small host
# loads the x86-64 DLL and asks it for its protocol version, and a check
# program exercises the Windows implementations (module, version resource,
# stack walk and crash dump, code pages).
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

build() {  # <dir> <toolchain>
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/$2" >/dev/null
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
if os.path.exists("res/DeviceConfig.xsd") and utf16("DEVICECONFIGV01XSD") not in data:
    sys.exit("missing the DEVICECONFIGV01XSD resource")
PY
  echo "test-windows: $dll ok (${magic//\\/}, 15 exports, version 7.67.72.0, system imports only)"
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

build build/win64 mingw-x86_64.cmake
check_dll build/win64/XeloViki.dll x86_64-w64-mingw32-objdump 'PE32\+'

WINE=/usr/lib/wine/wine64
if [ -x "$WINE" ]; then
  probe=build/win64/XeloProbe.exe
  x86_64-w64-mingw32-g++-posix -O1 -static -o "$probe" tests/export/wine/XeloProbe.cpp
  export WINEPREFIX=$ROOT/build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  out=$(cd build/win64 && timeout 300 "$WINE" XeloProbe.exe XeloViki.dll 2>/dev/null | tr -d '\r') ||
    fail "the probe did not run under wine: $out"
  [ "$out" = $'67\nunloaded' ] || fail "the probe under wine printed '$out', expected 67 and unloaded"
  echo "test-windows: XeloMaxProtocolSupported under wine = 67; unloading with a live instance works"
  cmake --build build/win64 -j "$JOBS" --target XeloWinCheck >/dev/null
  out=$(cd build/win64 && timeout 300 "$WINE" XeloWinCheck.exe XeloViki.dll 2>/dev/null | tr -d '\r') ||
    fail "Windows implementation checks under wine: $out"
  echo "test-windows: Windows implementation checks under wine passed"
fi
echo "test-windows: all checks passed"
