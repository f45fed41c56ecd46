#!/usr/bin/env bash
# Runs clang-tidy (the repository's .clang-tidy) over the product's own
# sources: the driver (platform common fpCommon device export) and the
# programs around it (sim tools server hostkit), not the tests. It reads the
# compile commands of a build folder, configured here when it has none.
# Every finding is listed; the run fails when a function is over the size
# limit (readability-function-size: 80 lines).
#
#   scripts/tidy.sh [file...]      BUILD=<folder> (build/tidy)  JOBS=<n>
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${BUILD:-build/tidy}
JOBS=${JOBS:-$(nproc)}
CLANG_TIDY=${CLANG_TIDY:-clang-tidy}
FOLDERS=(platform common fpCommon device export sim tools server hostkit)
command -v "$CLANG_TIDY" >/dev/null || { echo "tidy.sh: $CLANG_TIDY is not installed (scripts/setup.sh)" >&2; exit 2; }

if [ ! -f "$BUILD/compile_commands.json" ]; then
  # Configuring is enough: the generated headers are written at configure time.
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DXELO_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
fi

if [ $# -gt 0 ]; then
  files=("$@")
else
  # The sources this build compiles (platform/win32 is not among them here).
  mapfile -t files < <(git ls-files -- "${FOLDERS[@]}" | grep -E '\.(c|cc|cpp)$' |
    while read -r f; do grep -qF "\"file\": \"$ROOT/$f\"" "$BUILD/compile_commands.json" && echo "$f"; done)
fi
[ ${#files[@]} -gt 0 ] || { echo "tidy.sh: no sources" >&2; exit 2; }

log=$(mktemp)
trap 'rm -f "$log"' EXIT
printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$JOBS" "$CLANG_TIDY" -p "$BUILD" --quiet --extra-arg=-Wno-unknown-warning-option >"$log" 2>/dev/null || true

# One line per finding: file:line:column: warning: text [check].
# (.clang-tidy makes the size check an error; it is named without the mark.)
findings=$(grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error): .*\[[a-z0-9.,-]+\]$' "$log" |
  sed -e "s|^$ROOT/||" -e 's/,-warnings-as-errors\]$/]/' | sort -u || true)
if [ -n "$findings" ]; then
  echo "$findings"
  echo "tidy.sh: findings by check:"
  sed -E 's/.*\[([^]]+)\]$/\1/' <<<"$findings" | sort | uniq -c | sort -rn
fi
size=$(grep -c '\[readability-function-size\]$' <<<"$findings" || true)
echo "tidy.sh: ${#files[@]} files, $(grep -c . <<<"$findings" || true) findings, $size over the function size limit"
[ "$size" = 0 ] || exit 1
