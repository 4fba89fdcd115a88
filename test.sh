#!/usr/bin/env bash
# Builds the suite in the normal and the sanitizer configuration and runs
# every test. Exit status 0 only when all pass.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEM_SANITIZE=ON -DZEM_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
cmake --build build-asan -j "$jobs"

status=0
echo "== tests (normal build, best SIMD level)"
(cd build && ctest -j "$jobs" --output-on-failure --timeout 600 -LE slow) || status=1
echo "== tests (AddressSanitizer + UBSan build, scalar kernels)"
(cd build-asan && ZEM_SIMD=none ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest -j "$jobs" --output-on-failure --timeout 900 -LE slow) || status=1
exit $status
