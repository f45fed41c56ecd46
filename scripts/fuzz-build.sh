# Sourced by test-fuzz.sh and fuzz-long.sh: builds the libFuzzer targets
# (clang, ASan + UBSan) in build/fuzz and sets OUT and TARGETS (FUZZ_TARGETS
# limits them), the sanitizer options, and the crashes folder.
JOBS=${JOBS:-$(nproc)}
OUT=build/fuzz

CC=clang CXX=clang++ cmake -S . -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DXELO_SANITIZE=ON -DXELO_FUZZ=ON -DXELO_TESTS=OFF >/dev/null
TARGETS=${FUZZ_TARGETS:-$(cd fuzz && ls *_fuzz.cpp | sed 's/_fuzz\.cpp$//')}
build=()
for t in $TARGETS; do build+=("${t}_fuzz"); done
cmake --build "$OUT" -j "$JOBS" --target "${build[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$OUT/crashes"
