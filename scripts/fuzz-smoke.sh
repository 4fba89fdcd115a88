#!/usr/bin/env bash
# Runs every fuzz target of a ZEM_FUZZ build for a short time from its
# checked-in seeds (<family>/fuzz/corpus/<target>/). Fails when a target
# crashes, leaks, hangs or runs out of memory, or when one is missing.
#
#   scripts/fuzz-smoke.sh BUILD_DIR [SECONDS] [JOBS]     (defaults 30, nproc)
#
# New inputs go to a scratch folder, never into the seeds; a failing
# target's input is kept in BUILD_DIR/fuzz-smoke/ and printed as a path.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: fuzz-smoke.sh BUILD_DIR [SECONDS] [JOBS]}
seconds=${2:-30}
jobs=${3:-$(nproc)}
out=$build/fuzz-smoke
rm -rf "$out"
mkdir -p "$out"

# One line per target: name, binary, seed folder.
list=$out/targets
status=0
while read -r src; do
  name=$(basename "$src" .cpp)
  seeds=$(dirname "$src")/corpus/$name
  bin=$(find "$build" -type f -name "$name" -perm -u+x | head -1)
  if [ -z "$bin" ]; then
    echo "fuzz: $name was not built" >&2
    status=1
    continue
  fi
  if [ ! -d "$seeds" ]; then
    echo "fuzz: $name has no seeds in $seeds" >&2
    status=1
    continue
  fi
  echo "$name $bin $seeds" >> "$list"
done < <(find . -path './build*' -prune -o -path '*/fuzz/*_fuzz.cpp' -print | sed 's|^\./||' | sort)

run_one() {
  local name=$1 bin=$2 seeds=$3 out=$4 seconds=$5
  local work=$out/$name
  mkdir -p "$work/new"
  # -timeout: an input that runs this long counts as a hang.
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$bin" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/new" "$seeds" > "$work/log" 2>&1
  local rc=$?
  local runs rate cov
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log")
  cov=$(grep -o 'cov: [0-9]*' "$work/log" | tail -1)
  if [ $rc -eq 0 ]; then
    printf '  %-22s ok    %8s runs %6s/s  %s\n' "$name" "${runs:-?}" "${rate:-?}" "$cov"
  else
    printf '  %-22s FAIL  (exit %d)\n' "$name" $rc
    grep -E 'ERROR|SUMMARY|Test unit written|^    #[0-9]' "$work/log" | head -40 | sed 's/^/    /'
    return 1
  fi
}
export -f run_one

if [ -s "$list" ]; then
  xargs -P "$jobs" -L 1 bash -c 'run_one "$0" "$1" "$2" "$3" "$4"' < <(sed "s|\$| $out $seconds|" "$list") || status=1
fi
exit $status
