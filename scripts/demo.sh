#!/usr/bin/env bash
# The demo: builds the driver and shows what it exports and its version.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXELO_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
echo "Exports of build/release/libXeloViki.so:"
nm -D --defined-only build/release/libXeloViki.so | awk '{print "  " $3}'
