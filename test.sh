#!/usr/bin/env bash
# Builds the suite in every configuration CI checks and runs its checks.
# Exit status 0 only when every pass passes.
#
#   normal   GCC, optimised: every test, best SIMD level
#   asan     clang, -Werror, AddressSanitizer + UBSan + fuzzing
#            instrumentation: the whole tree (Qt code, benchmarks, fuzz
#            targets) compiled, every test run with the scalar kernels
#   tsan     GCC, ThreadSanitizer: the tests of the threaded families
#   fuzz     every fuzz target of the asan build for a while from its seeds
#   format   every C++ file as clang-format makes it (last: it says nothing
#            about whether the code works)
#
# On fewer than four cores only asan (with the vector kernels), fuzz and
# format run: see below.
#
# Tests labelled slow stay out (ctest -L slow runs them). Debug information
# is line tables only: enough for every sanitizer report and backtrace, and
# a good part of a two-core machine's build time less.
set -uo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh || exit 1

jobs=$(nproc)
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
# Seconds of fuzzing per target: 30, or 10 below four cores (see below).
fuzz_seconds=${ZEM_FUZZ_SECONDS:-$([ "$jobs" -lt 4 ] && echo 10 || echo 30)}
# The threaded families: the thread sanitizer's pass covers these. On a
# machine of fewer than four cores it leaves out the movie file and the
# converter families, whose cases take most of its time there (about a
# quarter of a two-core run); their races are covered wherever four or more
# cores run this script. ZEM_TSAN_ALL=1 keeps every family.
threaded_families=(core pixel dct riff audio frontends converter library_http library_net)
if [ "$jobs" -lt 4 ] && [ "${ZEM_TSAN_ALL:-0}" != 1 ]; then
  threaded_families=(core pixel dct audio frontends library_http library_net)
  echo "== tsan: on $jobs cores the riff and converter families are left out (ZEM_TSAN_ALL=1 keeps them)"
fi
threaded="^($(IFS='|'; echo "${threaded_families[*]}"))_tests\$"
tsan_targets=$(printf '%s_tests ' "${threaded_families[@]}")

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

# A test that fails is run once more on its own, so that a test which fails
# only when the whole suite loads the machine is told apart from a fault that
# is always there: the summary names both kinds, and only the second fails
# the pass.
retried=()
failed=()
tests() {
  local dir=$1
  shift
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 900 -LE "$skip_labels" "$@") && return 0
  local list="$dir/Testing/Temporary/LastTestsFailed.log" names=() line
  [ -s "$list" ] || return 1
  while IFS= read -r line; do names+=("${line#*:}"); done <"$list"
  echo "== $dir: running again on their own: ${names[*]}"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 900 --rerun-failed)
  local rc=$?
  # The list is rewritten only when something failed again.
  local still=()
  [ $rc -eq 0 ] || while IFS= read -r line; do still+=("${line#*:}"); done <"$list"
  for line in "${names[@]}"; do
    if [[ " ${still[*]} " == *" $line "* ]]; then failed+=("$dir: $line"); else retried+=("$dir: $line"); fi
  done
  return $rc
}

# The benchmarks are compiled (and so checked) by the asan pass when every
# pass runs; here they would only lengthen the build.
build_normal() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DZEM_BUILD_BENCH=OFF >/dev/null && cmake --build build -j "$jobs"
}

# clang with -Werror and the fuzzing instrumentation: one build serves the
# warnings check, the address sanitizer's test run and the fuzz targets.
# The benchmarks are compiled here only when every pass runs (on fewer than
# four cores they are a tenth of the build and run no test). The test
# programs' own code is compiled without optimisation (a third less time for
# those files; the code under test keeps -O1), and lld links.
build_asan() {
  local linker=()
  command -v ld.lld >/dev/null && linker=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld)
  CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" -DZEM_SANITIZE=ON -DZEM_FUZZ=ON -DZEM_WERROR=ON \
    -DZEM_TEST_OPT=-O0 "${linker[@]}" \
    -DZEM_BUILD_BENCH=$([ $all_passes = 1 ] && echo ON || echo OFF) >/dev/null && cmake --build build-asan -j "$jobs"
}

# Only the threaded families' test programs (and the converter they run).
build_tsan() {
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DZEM_SANITIZE_THREAD=ON -DZEM_BUILD_BENCH=OFF -DZEM_BUILD_GUI=OFF >/dev/null &&
    cmake --build build-tsan -j "$jobs" --target $tsan_targets
}

# Below four cores the three builds and their test runs would not fit in
# the time CI gives a run, so one build does the work of all: the sanitizer
# build (warnings as errors, ASan and UBSan) runs every test at the best SIMD
# level (the vector kernels' own tests compare them with the scalar forms),
# and the optimised and thread-sanitizer passes wait for a machine of four or
# more cores, as do the benchmarks' compilation, the longer fuzzing and the
# display-server and heaviest end-to-end checks. ZEM_ALL_PASSES=1 runs every
# pass anyway.
all_passes=1
if [ "$jobs" -lt 4 ] && [ "${ZEM_ALL_PASSES:-0}" != 1 ]; then
  all_passes=0
  echo "== on $jobs cores only the sanitizer pass runs, without the display-server and heaviest checks (ZEM_ALL_PASSES=1 runs them all)"
fi
# Tests labelled slow never run here. Below four cores the checks on a
# display server (label xvfb, an eighth of the sanitizer tests' time) and the
# longest end-to-end checks (label heavy) wait for a bigger machine as well.
skip_labels=slow
[ $all_passes = 1 ] || skip_labels='slow|xvfb|heavy'

if [ $all_passes = 1 ]; then
  step normal build build_normal &&
    step normal tests tests build
fi

# With every pass the sanitizer tests run the scalar kernels: the optimised
# pass has run the vector ones.
asan_simd=none
[ $all_passes = 1 ] || asan_simd=${ZEM_SIMD:-}
# Under the leak checker the window programs on the test X servers use no
# GLX (they draw with QPainter, as they do wherever no GL context can be
# made): Mesa's software driver is unloaded at exit with an allocation of
# its own still held, which the checker reports with no stack to suppress
# it by. The optimised pass keeps the GL paths.
step asan build build_asan &&
  ZEM_SIMD=$asan_simd ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    QT_XCB_GL_INTEGRATION=none QT_QPA_OFFSCREEN_NO_GLX=1 \
    step asan tests tests build-asan

if [ $all_passes = 1 ]; then
  step tsan build build_tsan &&
    TSAN_OPTIONS="suppressions=$PWD/scripts/tsan-suppressions.txt:second_deadlock_stack=1" \
      step tsan tests tests build-tsan -L "$threaded"
fi

if [ -d build-asan ]; then
  step fuzz smoke ./scripts/fuzz-smoke.sh build-asan "$fuzz_seconds" "$jobs"
fi

# ---- formatting, last
step format check ./scripts/check-format.sh

# The ten slowest tests of each pass that ran, from CTest's own record of
# the last run's times (name, runs, average seconds).
slowest() {
  local dir=$1 cost="$1/Testing/Temporary/CTestCostData.txt"
  [ -s "$cost" ] || return 0
  echo "   ten slowest in $dir:"
  awk '/^---/ { exit } NF == 3 { printf "%9.1f s  %s\n", $3, $1 }' "$cost" | sort -rn | head -n 10 | sed 's/^/   /'
}

took=$((SECONDS - total_start))
echo
times >"$times_file"
echo "== summary: $(mmss $took) in all on $(nproc) cores (cpu $(mmss "$(cpu_seconds)"))"
printf '   %s\n' "${summary[@]}"
for d in build build-asan build-tsan; do [ -d "$d" ] && slowest "$d"; done
[ ${#retried[@]} -eq 0 ] || printf '   passed only when run again: %s\n' "${retried[@]}"
[ ${#failed[@]} -eq 0 ] || printf '   failed: %s\n' "${failed[@]}"
exit $status
