#!/usr/bin/env bash
# Builds the suite in every configuration CI checks and runs its checks.
# Exit status 0 only when every pass passes.
#
#   normal   GCC, RelWithDebInfo: every test, best SIMD level
#   asan     GCC, AddressSanitizer + UBSan: every test, scalar kernels
#   tsan     GCC, ThreadSanitizer: the tests of the threaded families
#   clang    clang, -Werror, ASan + UBSan + fuzzing instrumentation: the
#            whole tree compiled (Qt code, benchmarks, fuzz targets)
#   fuzz     every fuzz target of the clang build for a while from its seeds
#   format   every C++ file as clang-format makes it (last: it says nothing
#            about whether the code works)
#
# Tests labelled slow stay out (ctest -L slow runs them).
set -uo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh || exit 1

jobs=$(nproc)
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
fuzz_seconds=${ZEM_FUZZ_SECONDS:-30}
# The threaded families: the thread sanitizer's pass covers these.
threaded='^(core|pixel|dct|riff|audio|frontends|converter|library_http)_tests$'

summary=()
status=0
total_start=$SECONDS

# CPU seconds used by every finished child so far (the wall time of a pass
# says little on a busy machine; its CPU time says what it costs). `times`
# must run in this shell, not in a command substitution: it goes to a file.
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
cpu_seconds() {
  awk 'NR == 2 { t = 0; for (i = 1; i <= NF; i++) { split($i, a, "m"); t += a[1] * 60 + a[2] } printf "%d", t }' \
    "$times_file"
}

mmss() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

# step NAME PART COMMAND...: runs one part of a pass, prints its wall and
# CPU time and records the outcome.
step() {
  local name=$1 part=$2
  shift 2
  local start=$SECONDS cpu0 rc
  times >"$times_file"
  cpu0=$(cpu_seconds)
  echo "== $name: $part"
  "$@"
  rc=$?
  times >"$times_file"
  local took=$((SECONDS - start)) cpu=$(($(cpu_seconds) - cpu0))
  local word=ok
  [ $rc -eq 0 ] || word=FAILED
  echo "== $name: $part $word in $(mmss $took) (cpu $(mmss $cpu))"
  summary+=("$(printf '%-7s %-6s %-7s %8s   cpu %8s' "$name" "$part" "$word" "$(mmss $took)" "$(mmss $cpu)")")
  [ $rc -eq 0 ] || status=1
  return $rc
}

tests() {
  local dir=$1
  shift
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 900 -LE slow "$@")
}

build_normal() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null && cmake --build build -j "$jobs"
}

build_asan() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DZEM_SANITIZE=ON -DZEM_BUILD_BENCH=OFF >/dev/null && cmake --build build-asan -j "$jobs"
}

# Only the threaded families' test programs (and the converter they run).
build_tsan() {
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEM_SANITIZE_THREAD=ON \
    -DZEM_BUILD_BENCH=OFF -DZEM_BUILD_GUI=OFF >/dev/null &&
    cmake --build build-tsan -j "$jobs" --target core_tests pixel_tests dct_tests riff_tests audio_tests \
      frontends_tests converter_tests library_http_tests
}

build_clang() {
  CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DZEM_SANITIZE=ON -DZEM_FUZZ=ON -DZEM_WERROR=ON -DZEM_BUILD_BENCH=ON >/dev/null && cmake --build build-clang -j "$jobs"
}

step normal build build_normal &&
  step normal tests tests build

step asan build build_asan &&
  ZEM_SIMD=none ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    step asan tests tests build-asan

step tsan build build_tsan &&
  TSAN_OPTIONS="suppressions=$PWD/scripts/tsan-suppressions.txt:second_deadlock_stack=1" \
    step tsan tests tests build-tsan -L "$threaded"

step clang build build_clang &&
  step fuzz smoke ./scripts/fuzz-smoke.sh build-clang "$fuzz_seconds" "$jobs"

# ---- formatting, last
step format check ./scripts/check-format.sh

took=$((SECONDS - total_start))
echo
times >"$times_file"
echo "== summary: $(mmss $took) in all on $(nproc) cores (cpu $(mmss "$(cpu_seconds)"))"
printf '   %s\n' "${summary[@]}"
exit $status
