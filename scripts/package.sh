#!/usr/bin/env bash
# Builds the Debian package from a release build of its own (build/package:
# the user's build/release keeps its options, tests and all), checks it with
# lintian and prints the package's path on its last line. Fails when lintian
# finds an error; its warnings are listed.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${XELO_PACKAGE_BUILD:-$ROOT/build/package}
JOBS=${JOBS:-2}
# Files and folders in the package get the usual modes whatever the caller's umask.
umask 022

./scripts/setup.sh >&2

LAUNCHER=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$ROOT")}
  LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# Debian's hardening flags (stack protector, fortified functions, format
# checks, read-only relocations bound at start); the Release type keeps its
# own optimisation and the package no debugging data.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cflags=$(dpkg-buildflags --get CFLAGS | sed -E 's/(^| )-g( |$)/ /; s/(^| )-O2( |$)/ /')
cxxflags=$(dpkg-buildflags --get CXXFLAGS | sed -E 's/(^| )-g( |$)/ /; s/(^| )-O2( |$)/ /')
ldflags=$(dpkg-buildflags --get LDFLAGS)

# XELO_STRICT_WARNINGS=ON (the test command sets it) makes warnings errors in
# the targets that have been cleaned of them; a package built elsewhere, by a
# newer compiler with new warnings, is not refused for them.
echo "== release build in ${BUILD#"$ROOT"/}" >&2
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXELO_SANITIZE=OFF -DXELO_TESTS=OFF \
  -DXELO_STRICT_WARNINGS="${XELO_STRICT_WARNINGS:-OFF}" \
  -DCMAKE_INSTALL_PREFIX=/usr "${LAUNCHER[@]}" \
  "-DCMAKE_C_FLAGS=$cppflags $cflags" "-DCMAKE_CXX_FLAGS=$cppflags $cxxflags" \
  "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags" >/dev/null
cmake --build "$BUILD" -j "$JOBS" >&2

echo "== cpack" >&2
rm -f "$BUILD"/xelo-viki_*.deb
(cd "$BUILD" && cpack -G DEB >&2)
debs=("$BUILD"/xelo-viki_*.deb)
[ -f "${debs[0]}" ] || { echo "package.sh: cpack made no package" >&2; exit 1; }
deb=${debs[0]}

echo "== lintian" >&2
# lintian exits non-zero on an error tag (and only then).
if ! lintian --fail-on error --show-overrides "$deb" >&2; then
  echo "package.sh: lintian found errors in $deb" >&2
  exit 1
fi
echo "$deb"
