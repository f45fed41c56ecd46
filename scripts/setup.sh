#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PKGS=(
  build-essential cmake pkg-config ninja-build git python3
  libminizip-dev zlib1g-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libxml2-utils unzip zip
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64 libz-mingw-w64-dev
  wine64
  libqrencode-dev
  clang libclang-rt-14-dev clang-format clang-tidy
  libspdlog-dev
  dpkg-dev file lintian systemd
  prometheus jq
  libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev libtoml11-dev
  chromium chromium-driver python3-selenium
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Every build compiles pugixml from its Debian source package (the Windows
# builds minizip too); that needs a deb-src entry for the same mirror.
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    echo "setup: enabling deb-src entries"
    $SUDO sed -i 's/^Types: deb$/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources
    $SUDO apt-get update -q
  fi
fi
echo "setup: all packages present"
