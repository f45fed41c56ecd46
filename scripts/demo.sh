#!/usr/bin/env bash
# The demo: builds the driver and shows what it exports and its version.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXELO_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
echo "Exports of build/release/libXeloViki.so:"
nm -D --defined-only build/release/libXeloViki.so | awk '{print "  " $3}'
echo "Protocol version reported by XeloMaxProtocolSupported (minor number of file version 7.67.72.0):"
python3 -c "import ctypes, sys; print('  %d' % ctypes.CDLL(sys.argv[1]).XeloMaxProtocolSupported())" build/release/libXeloViki.so
