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
# On fewer than four cores the two-core set runs instead: normal (every
# test, the window programs' checks included) and format; see below.
#
# Tests labelled slow stay out (ctest -L '^slow$' runs them), and their test
# programs are not built (ZEM_BUILD_SLOW=OFF), nor are the benchmarks and
# the demo programs: nothing is built that no pass runs. Debug information
# is line tables only: enough for every sanitizer report and backtrace, and
# a good part of a two-core machine's build time less. docs/testing.md
# describes the passes, the labels and what stays slow.
#
# A test that passes only when run again is named in the summary; with
# ZEM_ALLOW_RERUN=0 it fails the run. In CI (CI=true) the default is 0: a
# test that passes only when run again fails the landing. Elsewhere it is 1
# (allowed), so that a developer's run names such a test without failing.
#
# In CI a test that did not run (skipped, disabled) fails its pass unless
# may_not_run below names it with its reason; the summary prints the list,
# the tests of each pass that did not run, and the labels each pass left
# out with the count of tests in each.
set -uo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh test || exit 1

jobs=$(nproc)
ci=0
[ "${CI:-}" = true ] && ci=1
allow_rerun=${ZEM_ALLOW_RERUN:-$([ $ci = 1 ] && echo 0 || echo 1)}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
# The Python checks print as they go, so a check that runs out of time
# shows in its log how far it came.
export PYTHONUNBUFFERED=1
# Seconds of fuzzing per target: 30, or 10 below four cores (see below).
fuzz_seconds=${ZEM_FUZZ_SECONDS:-$([ "$jobs" -lt 4 ] && echo 10 || echo 30)}
# The threaded families whose code builds without Qt: the thread
# sanitizer's pass covers these. The media library's (with Huffman's and
# GIF's worker threads), the converter, the framework's file and peer
# clients (appframe_core), the HTTP server, the peer network, the library
# server (library_remote), the playback engine and the ZEM movie server
# (library_engine, library_engine_server), the player's command thread,
# controller and web remote routes (player_core, player_controller,
# player_web), the recorder's core (capture_core), the delivery server
# with its ZEM server (delivery_core), and the editor's export engine and
# command thread (editor_core: the editor's library draws with the
# framework's drawing library, Qt Gui without widgets, which this pass
# builds for it). On a machine of fewer than four cores it leaves out the
# movie file, the converter and the editor families, whose cases take most
# of its time there; their races are covered wherever four or more cores
# run this script. ZEM_TSAN_ALL=1 keeps every family.
threaded_families=(core pixel dct huffman gif riff audio frontends converter appframe_core library_http library_net
  library_remote library_engine library_engine_server player_core player_controller player_web capture_core
  delivery_core editor_core)
if [ "$jobs" -lt 4 ] && [ "${ZEM_TSAN_ALL:-0}" != 1 ]; then
  threaded_families=(core pixel dct huffman gif audio frontends appframe_core library_http library_net library_remote
    library_engine library_engine_server player_core player_controller player_web capture_core delivery_core)
  echo "== tsan: on $jobs cores the riff, converter and editor_core families are left out (ZEM_TSAN_ALL=1 keeps them)"
fi
threaded="^($(IFS='|'; echo "${threaded_families[*]}"))_tests\$"
tsan_targets=$(printf '%s_tests ' "${threaded_families[@]}")

# The tests that may not run, each "PASS TEST|reason" (PASS: normal, asan,
# tsan, or * for every pass). TEST is CTest's name for it. In CI any other
# test that is skipped (GoogleTest's SKIPPED, exit 77, "Not Run") or
# disabled fails its pass. The disabled cases of the suites named *Child
# are no tests of their own (label child, left out: cmake/ZemBuild.cmake).
may_not_run=(
  "asan ZemExport.SplitJoinCopiesPicturesLargerThanTheBuffer|minutes of 4K pictures under AddressSanitizer; the normal pass runs it"
  "asan ScreenRecSync.BeepsStayOnTheirPicturesThroughStalls|its bounds are a frame of real time; the normal pass judges them"
  "tsan ScreenRecSync.BeepsStayOnTheirPicturesThroughStalls|its bounds are a frame of real time; the normal pass judges them"
)

# The interpreter of every python check, and in CI a configure error when it
# lacks a module the checks import (the top CMakeLists.txt).
python_flags() {
  echo -DPython3_EXECUTABLE=/usr/bin/python3 -DZEM_REQUIRE_CHECK_MODULES=$([ $ci = 1 ] && echo ON || echo OFF)
}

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

# A regular expression of CTest labels matched whole: ^(slow|child)$.
whole_labels() { echo "^($(IFS='|'; echo "$*"))\$"; }

# left_out PASS DIR SELECTION...: the labels PASS left out, with the count
# of the tests in each (of those SELECTION picks), for the summary.
left_out() {
  local pass=$1 dir=$2 label n words=()
  shift 2
  for label in "${skip_labels[@]}"; do
    n=$(cd "$dir" && ctest -N "$@" -L "^$label\$" | sed -n 's/^Total Tests: //p')
    words+=("$label ${n:-0}")
  done
  summary_left+=("$(printf '%-7s left out the labels: %s' "$pass" "$(IFS=,; echo "${words[*]}" | sed 's/,/, /g')")")
}

# not_run PASS LOG...: the tests of the CTest output LOGs that did not run
# (CTest's "did not run" list: skipped by exit code or by GoogleTest,
# disabled) and those whose GoogleTest output has a skipped case (a program
# CTest runs with a filter of its own). Fails, in CI, when one of them is not
# in may_not_run for PASS.
not_run() {
  local pass=$1 name entry reason unlisted=0
  shift
  local names
  names=$({
    sed -n '/^The following tests did not run:/,/^$/ s/^[[:space:]]*[0-9]* - \(.*\) (\(Skipped\|Disabled\|Not Run\))$/\1/p' "$@"
    awk '/^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); t = $0 }
         /^\[  SKIPPED \] [A-Za-z]/ && t != "" { print t }' "${@/%ctest.log/LastTest.log}" 2>/dev/null
  } | sort -u)
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    reason=
    for entry in "${may_not_run[@]}"; do
      case "${entry%%|*}" in
        "$pass $name" | "* $name") reason=${entry#*|} ;;
      esac
    done
    if [ -n "$reason" ]; then
      summary_not_run+=("$(printf '%-7s did not run: %s (listed: %s)' "$pass" "$name" "$reason")")
    else
      summary_not_run+=("$(printf '%-7s did not run: %s (NOT in may_not_run)' "$pass" "$name")")
      unlisted=1
    fi
  done <<<"$names"
  if [ $unlisted = 1 ] && [ $ci = 1 ]; then
    echo "== $pass: tests did not run that may_not_run in test.sh does not name, which fails the pass in CI"
    return 1
  fi
  return 0
}

# A test that fails is run once more on its own, so that a test which fails
# only when the whole suite loads the machine is told apart from a fault that
# is always there: the summary names both kinds. The second always fails the
# pass; the first does so with ZEM_ALLOW_RERUN=0.
retried=()
retried_why=()
failed=()

# The lines of a test's output in a ctest log that say why it failed: the
# assertions, the script checks' FAIL lines and tracebacks, sanitizer reports and
# time-outs, at most a dozen.
failure_lines() {
  local log=$1 name=$2
  [ -f "$log" ] || return 0
  awk -v name="$name" '
    $0 ~ /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); inside = ($0 == name); next }
    inside && /<end of output>/ { inside = 0 }
    inside && /Failure|Expected|Which is|Value of|Actual|  what|ERROR: |SUMMARY: |runtime error|Timeout|timed out|waited for|^FAIL|Traceback|Error: / { print }
  ' "$log" | cut -c1-300 | head -n 12
}
summary_left=()
summary_not_run=()
tests() {
  local pass=$1 dir=$2
  shift 2
  local logs="$dir/Testing/Temporary/zem" rc
  mkdir -p "$logs"
  rm -f "$logs"/*
  left_out "$pass" "$dir" "$@"
  (cd "$dir" && ctest -j "$test_jobs" --output-on-failure --timeout 900 -LE "$(whole_labels "${skip_labels[@]}")" "$@") 2>&1 |
    tee "$logs/first-ctest.log"
  rc=${PIPESTATUS[0]}
  cp "$dir/Testing/Temporary/LastTest.log" "$logs/first-LastTest.log" 2>/dev/null
  if [ $rc -eq 0 ]; then
    not_run "$pass" "$logs/first-ctest.log"
    return
  fi
  local list="$dir/Testing/Temporary/LastTestsFailed.log" names=() line
  [ -s "$list" ] || return 1
  while IFS= read -r line; do names+=("${line#*:}"); done <"$list"
  echo "== $dir: running again on their own: ${names[*]}"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 900 --rerun-failed) 2>&1 | tee "$logs/again-ctest.log"
  rc=${PIPESTATUS[0]}
  cp "$dir/Testing/Temporary/LastTest.log" "$logs/again-LastTest.log" 2>/dev/null
  local passed_again=0
  # The list is rewritten only when something failed again.
  local still=()
  [ $rc -eq 0 ] || while IFS= read -r line; do still+=("${line#*:}"); done <"$list"
  for line in "${names[@]}"; do
    if [[ " ${still[*]} " == *" $line "* ]]; then
      failed+=("$dir: $line")
      while IFS= read -r said; do failed+=("  $line: $said"); done < <(failure_lines "$logs/again-LastTest.log" "$line")
    else
      retried+=("$dir: $line")
      passed_again=1
    fi
    # What the first run said of it: the summary is often all of a CI log
    # that is kept, and a failure seen once is otherwise lost.
    while IFS= read -r said; do retried_why+=("$dir: $line: $said"); done < <(failure_lines "$logs/first-LastTest.log" "$line")
  done
  not_run "$pass" "$logs/first-ctest.log" "$logs/again-ctest.log" || rc=1
  if [ $rc -eq 0 ] && [ $passed_again = 1 ] && [ "$allow_rerun" != 1 ]; then
    echo "== $dir: tests passed only when run again, which fails the pass with ZEM_ALLOW_RERUN=$allow_rerun"
    return 1
  fi
  return $rc
}

# The linker of LLVM where it is installed: it links the test programs in
# a fraction of the CPU time of the default one.
lld_flags() {
  command -v ld.lld >/dev/null && echo -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
}

# Unity builds and shared precompiled headers (ZEM_UNITY, ZEM_PCH, on by
# default) keep each build to about a third of its cost without them. The
# test programs' own code is compiled at -O1 (about a quarter less time for
# their sources, which are most of the build); the code they test, the
# programs and the harnesses keep -O2. Under GCC each test batch parses
# GoogleTest's headers (and Qt's) again, so the test programs' batches
# take sixteen sources instead of eight.
build_normal() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DZEM_TEST_OPT=-O1 -DZEM_UNITY_TEST_BATCH_SIZE=16 $(lld_flags) \
    -DZEM_BUILD_BENCH=OFF -DZEM_BUILD_SLOW=OFF -DZEM_BUILD_DEMOS=OFF $(python_flags) >/dev/null && cmake --build build -j "$jobs"
}

# clang with -Werror and the fuzzing instrumentation: one build serves the
# warnings check, the address sanitizer's test run and the fuzz targets.
# The test programs' own code is compiled without optimisation (a third less
# time for those files; the code under test keeps -O1), and lld links.
# The targets of asan_speedups take unity batches and the shared
# precompiled headers, as in the normal pass: their batches have been built
# under clang's further warnings with -Werror. That is every target of the
# pass but the fuzz targets (a source each) and the seed writer; no pass
# checks any more that each source includes what it uses (a build with
# -DZEM_UNITY=OFF -DZEM_PCH=OFF does). docs/testing.md says how to add a
# target.
asan_speedups=(
  zem_testsupport zem_fuzzsupport testsupport_tests zem_av_testsupport
  zem_core core_tests zem_pixel pixel_tests zem_dct dct_tests zem_huffman huffman_tests
  zem_audio audio_tests zem_riff riff_tests zem_gif gif_tests zem_frontends frontends_tests
  zem_platform_av av_tests zem_platform_movie zem_appframe_core zem_converter_core zemconv converter_tests
  zem_platform_audio audio_out_tests system_audio_tests zem_platform_camera camera_tests
  zem_platform_input input_tests zem_platform_screen screen_windows_tests screen_displays_tests
  zem_platform_avplay zem_av_playtestsupport av_play_tests zem_platform_avclip av_clip_tests
  zem_library_net library_net_tests zem_library_http library_http_tests zem_library_sound
  zem_library_engine zem_library_remote zem_library_folder library_folder_tests
  zem_movie_testsupport library_engine_reader_tests library_engine_codec_tests library_engine_handle_tests
  library_engine_server_tests library_engine_tests library_sound_tests library_sound_xvfbtests
  zem_player_core zem_player_fakes zem-tone-client player_core_tests player_web_tests player_sound_tests
  player_file_tests player_controller_tests player_job_tests player_soundinput_tests
  player_operation_tests
  zem_appframe_draw appframe_draw_tests
  zem_appframe_widgets appframe_core_tests appframe_qr_tests appframe_qrview_tests appframe_widgets_tests
  zem_player_widgets zem_player_app zem_player_app_logic zemplayer zem-library-server zem-peer-endpoint
  player_widgets_tests player_app_logic_tests player_app_window_tests player_cnvdlg_tests player_dialogs_tests
  player_menu_tests player_recorddlg_tests player_thumbview_tests player_views_tests player_views_xvfbtests
  library_remote_tests zemplayer-harness
  zem_screnvo_base zem_capture zem_capture_widgets capture_core_tests capture_widgets_tests
  zem_delivery zem_delivery_widgets delivery_core_tests delivery_widgets_tests
  zem_desktop zem_desktop_widgets desktop_core_tests desktop_widgets_tests screnvo screnvo-harness
  testcard keylog textfield
  zem_editor zem_editor_widgets editor_core_tests editor_effects_tests editor_widgets_tests
  editor_widgets_xvfbtests zemcut zemcut-harness
)
build_asan() {
  CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" -DZEM_SANITIZE=ON -DZEM_FUZZ=ON -DZEM_WERROR=ON \
    -DZEM_TEST_OPT=-O0 $(lld_flags) -DZEM_UNITY=ON -DZEM_PCH=ON "-DZEM_SPEEDUP_TARGETS=$(IFS='|'; echo "${asan_speedups[*]}")" \
    -DZEM_BUILD_BENCH=OFF -DZEM_BUILD_SLOW=OFF -DZEM_BUILD_DEMOS=OFF $(python_flags) >/dev/null && cmake --build build-asan -j "$jobs"
}

# Only the threaded families' test programs (and the converter they run).
# No window code: the framework's drawing library (Qt Gui) alone, which the
# editor's library draws its transitions and overlays with.
build_tsan() {
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DZEM_SANITIZE_THREAD=ON -DZEM_BUILD_BENCH=OFF -DZEM_BUILD_GUI=OFF -DZEM_BUILD_DRAWING=ON -DZEM_BUILD_SLOW=OFF \
    $(python_flags) >/dev/null &&
    cmake --build build-tsan -j "$jobs" --target $tsan_targets
}

# Below four cores the three builds and their test runs would not fit in
# the time CI gives a run (60 minutes for the two-core set), so the two-core
# set is the optimised pass alone: its build (about a third of the
# sanitizer build's CPU time) and every test that runs on eight cores, the
# checks on a display server and the end-to-end ones included, so that
# every family and every program is checked once. The sanitizer, thread
# sanitizer and fuzz passes wait for a machine of four or more cores.
# ZEM_ALL_PASSES=1 runs every pass anyway.
all_passes=1
if [ "$jobs" -lt 4 ] && [ "${ZEM_ALL_PASSES:-0}" != 1 ]; then
  all_passes=0
  echo "== on $jobs cores the two-core set runs: the optimised build and every test (ZEM_ALL_PASSES=1 runs every pass)"
fi
# The labels no pass runs: slow (ctest -L '^slow$' in a developer's build)
# and child (cases that other tests run: cmake/ZemBuild.cmake). Labels are
# matched whole: the test zemplayer_xvfb_slowtests (label e2e) runs.
skip_labels=(slow child)
# Tests wait on timers and child programs as much as they compute: below
# four cores one more test than cores keeps both busy.
test_jobs=$jobs
[ "$jobs" -ge 4 ] || test_jobs=$((jobs + 1))
test_jobs=${ZEM_TEST_JOBS:-$test_jobs}

step normal build build_normal &&
  step normal tests tests normal build

asan_ran=0
if [ $all_passes = 1 ]; then
  asan_ran=1
  # The sanitizer tests run the scalar kernels: the optimised pass has run
  # the vector ones.
  # Under the leak checker the window programs on the test X servers use no
  # GLX (they draw with QPainter, as they do wherever no GL context can be
  # made): Mesa's software driver is unloaded at exit with an allocation of
  # its own still held, which the checker reports with no stack to suppress
  # it by. The optimised pass keeps the GL paths.
  # The end-to-end checks (e2e) run in the normal pass only.
  sanitizer_tests() {
    local skip_labels=("${skip_labels[@]}" e2e)
    tests asan build-asan
  }
  step asan build build_asan &&
    ZEM_SIMD=none ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      QT_XCB_GL_INTEGRATION=none QT_QPA_OFFSCREEN_NO_GLX=1 \
      step asan tests sanitizer_tests

  step tsan build build_tsan &&
    TSAN_OPTIONS="suppressions=$PWD/scripts/tsan-suppressions.txt:second_deadlock_stack=1" \
      step tsan tests tests tsan build-tsan -L "$threaded"
fi

if [ $asan_ran = 1 ] && [ -d build-asan ]; then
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
if [ ${#retried[@]} -gt 0 ]; then
  if [ "$allow_rerun" = 1 ]; then
    echo "   passed only when run again (allowed: ZEM_ALLOW_RERUN=1):"
  else
    echo "   passed only when run again (fails the run: ZEM_ALLOW_RERUN=$allow_rerun):"
  fi
  printf '     %s\n' "${retried[@]}"
  [ ${#retried_why[@]} -eq 0 ] || printf '       %s\n' "${retried_why[@]}"
fi
[ ${#failed[@]} -eq 0 ] || printf '   failed: %s\n' "${failed[@]}"
printf '   %s\n' "${summary_left[@]}"
if [ ${#summary_not_run[@]} -gt 0 ]; then
  printf '   %s\n' "${summary_not_run[@]}"
else
  echo "   every test of every pass ran"
fi
echo "   may not run (test.sh may_not_run$([ $ci = 1 ] && echo '; in CI any other test that does not run fails its pass')):"
for entry in "${may_not_run[@]}"; do
  printf '     %-6s %s: %s\n' "${entry%% *}" "$(echo "${entry%%|*}" | cut -d' ' -f2-)" "${entry#*|}"
done
exit $status
