#!/usr/bin/env bash
# Formats the project's own sources with clang-format and the repository's
# .clang-format; with --check, changes nothing and fails when a file is not
# formatted (clang-format --dry-run -Werror names each place).
#
#   scripts/format.sh [--check] [file...]
#
# Without files: every tracked C and C++ source of the project's folders
# (third-party code and build folders are not among them).
set -euo pipefail
cd "$(dirname "$0")/.."

FOLDERS=(platform common fpCommon device export include sim tools server hostkit tests bench fuzz)
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
command -v "$CLANG_FORMAT" >/dev/null || { echo "format.sh: $CLANG_FORMAT is not installed (scripts/setup.sh)" >&2; exit 2; }

check=0
if [ "${1:-}" = "--check" ]; then check=1; shift; fi
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- "${FOLDERS[@]}" | grep -E '\.(c|cc|cpp|h|hpp)$')
fi
[ ${#files[@]} -gt 0 ] || { echo "format.sh: no sources" >&2; exit 2; }

if [ $check = 1 ]; then
  # Every file is looked at, so one run lists every place.
  if ! printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$CLANG_FORMAT" --style=file --dry-run -Werror; then
    echo "format.sh: not formatted (run scripts/format.sh)" >&2
    exit 1
  fi
  echo "format.sh: ${#files[@]} files formatted"
else
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$CLANG_FORMAT" --style=file -i
fi
