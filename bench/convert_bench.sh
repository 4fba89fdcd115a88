#!/usr/bin/env bash
# bench/convert_bench.sh [ZEMCONV] [SECONDS] [SIZE] [RUNS]: times ZEMConv
# beside the ffmpeg tool on the same inputs, in one run, and prints the
# median seconds of RUNS runs (3 by default), the ratios (ZEMConv time /
# ffmpeg time; below 1 means ZEMConv is faster) and the median peak RSS of
# both tools in MiB.
#
#   MP4 -> ZEM3-DCT+        vs  ffmpeg to MJPEG (-q:v 3, similar quality)
#   MP4 -> ZEM2-YV12        vs  ffmpeg to FFVHUFF (lossless)
#   ZEM -> MP4              vs  ffmpeg FFVHUFF AVI -> MP4, same x264 settings
#                               (veryfast, same average bit rate, AAC 192k)
#   stream copy with -ss    vs  ffmpeg -ss ... -c copy
#   MP4 -> GIF              vs  ffmpeg to GIF (10 fps, a third of the size)
#
# The input is a SIZE movie (1920x1080 by default; 640x360 is the other
# everyday size), 30 fps, with stereo sound, made by ffmpeg. Wall-clock
# seconds; the machine should be otherwise idle. ZEMCONV_BASE, when set,
# names a second ZEMConv measured in the same run (before/after tables).
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
conv=${1:-"$here/build/converter/zemconv"}
secs=${2:-10}
size=${3:-1920x1080}
runs=${4:-3}
base=${ZEMCONV_BASE:-}
if [ ! -x "$conv" ] || ! [[ "$size" =~ ^[0-9]+x[0-9]+$ ]] || ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: bench/convert_bench.sh PATH_TO_ZEMCONV [SECONDS] [WIDTHxHEIGHT] [RUNS]" >&2
  exit 2
fi
if [ ! -x /usr/bin/time ]; then
  echo "convert_bench.sh: /usr/bin/time is needed for the peak RSS (apt-get install time)" >&2
  exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/convert_jobs.sh
. "$here/bench/convert_jobs.sh"
convert_input "$size" "$secs" "$work"

# "SECONDS KIB" of one run of a command, or "fail fail".
once() {
  local start end rss
  start=$(date +%s.%N)
  if /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>&1; then
    end=$(date +%s.%N)
    rss=$(tail -1 "$work/rss")
    echo "$start $end $rss" | awk '{printf "%.3f %d\n", $2 - $1, $3}'
  else
    echo "fail fail"
  fi
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0 || v[1] == "fail") print "fail"; else print v[int((NR + 1) / 2)] }'; }

# "SECONDS MIB" of the runs, one "SECONDS KIB" a line: the medians.
medians() {
  local t m
  t=$(printf "%s\n" "$1" | awk '{print $1}' | median)
  m=$(printf "%s\n" "$1" | awk '{print $2}' | median)
  [ "$m" = fail ] || m=$(awk -v k="$m" 'BEGIN { printf "%d", k / 1024 }')
  echo "$t $m"
}

ratio() { echo "$1 $2" | awk '{ if ($1 == "fail" || $2 == "fail" || $2 <= 0) print "-"; else printf "%.2f", $1 / $2 }'; }

header="%-34s %9s %9s %6s %9s %9s"
printf "%s-second %s 30 fps input, medians of %d runs\n" "$secs" "$size" "$runs"
if [ -n "$base" ]; then
  printf "$header %9s %6s\n" "case" "zemconv s" "ffmpeg s" "ratio" "zem MiB" "ff MiB" "before s" "ratio"
else
  printf "$header\n" "case" "zemconv s" "ffmpeg s" "ratio" "zem MiB" "ff MiB"
fi

# row NAME JOB FFMPEG_ARGS...: one line of the table, ZEMConv running JOB
# of bench/convert_jobs.sh.
row() {
  local name=$1
  convert_job "$2" "$work"
  shift 2
  local ffargs=("$@") zargs=("${zem_args[@]}")
  # The tools take turns, so that a change of the machine's load falls on
  # all of them alike.
  local i ours="" theirs="" before=""
  for ((i = 0; i < runs; i++)); do
    ours+="$(once "$conv" "${zargs[@]}")"$'\n'
    theirs+="$(once ffmpeg -nostdin -loglevel error -y "${ffargs[@]}")"$'\n'
    [ -n "$base" ] && before+="$(once "$base" "${zargs[@]}")"$'\n'
  done
  ours=$(medians "${ours%$'\n'}")
  theirs=$(medians "${theirs%$'\n'}")
  [ -n "$base" ] && before=$(medians "${before%$'\n'}")
  local ot=${ours% *} om=${ours#* } ft=${theirs% *} fm=${theirs#* }
  if [ -n "$base" ]; then
    printf "$header %9s %6s\n" "$name" "$ot" "$ft" "$(ratio "$ot" "$ft")" "$om" "$fm" "${before% *}" \
      "$(ratio "${before% *}" "$ft")"
  else
    printf "$header\n" "$name" "$ot" "$ft" "$(ratio "$ot" "$ft")" "$om" "$fm"
  fi
}

row "MP4 -> ZEM3-DCT+ / mjpeg" dct -i "$work/in.mp4" -c:v mjpeg -q:v 3 -c:a pcm_s16le "$work/mjpeg.avi"
row "MP4 -> ZEM2-YV12 / ffvhuff" yv12 -i "$work/in.mp4" -c:v ffvhuff -pix_fmt yuv420p -c:a pcm_s16le "$work/ffvhuff.avi"
row "ZEM -> MP4 / ffvhuff AVI -> MP4" mp4 -i "$work/ffvhuff.avi" -c:v libx264 -preset veryfast -b:v "$rate" \
  -pix_fmt yuv420p -c:a aac -b:a 192k "$work/back_ff.mp4"
row "stream copy -ss $third / -c copy" copy -ss "$third" -i "$work/ffvhuff.avi" -c copy "$work/copy_ff.avi"
row "MP4 -> GIF (10 fps, ${gw}x${gh})" gif -i "$work/in.mp4" -vf "fps=10,scale=$gw:$gh" "$work/anim_ff.gif"

printf "\nsizes: %s\n" "$(cd "$work" && ls -s --block-size=K dct.zem mjpeg.avi yv12.zem ffvhuff.avi back.mp4 \
  back_ff.mp4 copy.zem copy_ff.avi anim.gif anim_ff.gif 2>/dev/null | tr '\n' ' ')"
