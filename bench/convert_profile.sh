#!/usr/bin/env bash
# bench/convert_profile.sh [ZEMCONV] [SIZE] [OUTDIR]: records each of the
# five ZEMConv jobs of bench/convert_bench.sh with `perf record` on the same
# input and writes, per job, OUTDIR/JOB.svg (a flame graph), JOB.folded (the
# folded stacks) and JOB.txt (the top functions and the share of each module),
# drawn by bench/flamegraph.py. The jobs: dct (MP4 -> ZEM3-DCT+), yv12
# (MP4 -> ZEM2-YV12), mp4 (ZEM -> MP4), copy (stream copy with -ss), gif.
#
# SIZE is 1920x1080 by default; OUTDIR out/profile-SIZE. Environment:
# CONVERT_SECONDS (length of the input, 10), PERF_FREQ (samples a second of
# each thread, 250) and PERF_CALL_GRAPH (dwarf,8192: our code and the FFmpeg
# libraries are built without frame pointers, so "fp" stacks almost never
# reach the start of their thread; 8 KiB of stack a sample unwinds as many
# as 16 KiB does at half the data). JOB.txt's first line gives the share of
# whole stacks: the rest stop in code without unwind tables (x264's and
# FFmpeg's assembly). Run it under `taskset -c 2-7` to keep the profile off
# the cores others use.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
conv=${1:-"$here/build/converter/zemconv"}
size=${2:-1920x1080}
out=${3:-"$here/out/profile-$size"}
secs=${CONVERT_SECONDS:-10}
freq=${PERF_FREQ:-250}
graph=${PERF_CALL_GRAPH:-dwarf,8192}
if [ ! -x "$conv" ] || ! [[ "$size" =~ ^[0-9]+x[0-9]+$ ]]; then
  echo "usage: bench/convert_profile.sh PATH_TO_ZEMCONV [WIDTHxHEIGHT] [OUTDIR]" >&2
  exit 2
fi
if ! command -v perf >/dev/null; then
  echo "convert_profile.sh: perf is needed (apt-get install linux-perf)" >&2
  exit 2
fi
mkdir -p "$out" || exit 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/convert_jobs.sh
. "$here/bench/convert_jobs.sh"
convert_input "$size" "$secs" "$work" || exit 1

status=0
for job in "${convert_jobs[@]}"; do
  convert_job "$job" "$work"
  start=$(date +%s.%N)
  if ! perf record -q -F "$freq" --call-graph "$graph" -o "$work/perf.data" -- "$conv" "${zem_args[@]}" \
    >/dev/null 2>"$work/err"; then
    echo "$job: failed:" >&2
    tail -5 "$work/err" >&2
    status=1
    continue
  fi
  end=$(date +%s.%N)
  # --no-inline: resolving inlined frames through addr2line takes minutes
  # and the flame graph shows the functions that got the samples.
  perf script -i "$work/perf.data" --no-inline -F comm,tid,ip,sym,dso 2>/dev/null |
    python3 "$here/bench/flamegraph.py" --folded "$out/$job.folded" --svg "$out/$job.svg" \
      --title "ZEMConv $zem_title, $size, $secs s input" >"$out/$job.txt" || status=1
  printf "%-5s %6.2f s under perf  %s\n" "$job" "$(echo "$start $end" | awk '{ print $2 - $1 }')" \
    "$(head -1 "$out/$job.txt")"
  rm -f "$work/perf.data"
done
echo "flame graphs, folded stacks and summaries: $out/JOB.svg, JOB.folded, JOB.txt"
exit $status
