#!/usr/bin/env bash
# bench/convert_bench.sh [ZEMCONV] [SECONDS]: times ZEMConv beside the
# ffmpeg tool on the same inputs, in one run, and prints the ratios
# (ZEMConv time / ffmpeg time; below 1 means ZEMConv is faster).
#
#   MP4 -> ZEM3-DCT+        vs  ffmpeg to MJPEG (-q:v 3, similar quality)
#   MP4 -> ZEM2-YV12        vs  ffmpeg to FFVHUFF (lossless)
#   ZEM -> MP4              vs  ffmpeg FFVHUFF AVI -> MP4, same x264 settings
#                               (veryfast, same average bit rate, AAC 192k)
#   stream copy with -ss    vs  ffmpeg -ss ... -c copy
#   MP4 -> GIF              vs  ffmpeg to GIF
#
# The input is a 640x360, 30 fps movie with stereo sound made by ffmpeg.
# Wall-clock seconds of one run each; the machine should be otherwise idle.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
conv=${1:-"$here/build/converter/zemconv"}
secs=${2:-10}
if [ ! -x "$conv" ]; then
  echo "usage: bench/convert_bench.sh PATH_TO_ZEMCONV [SECONDS]" >&2
  exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }

ff -f lavfi -i "testsrc2=size=640x360:rate=30" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
   -t "$secs" -ac 2 -c:v libx264 -preset veryfast -b:v 2M -pix_fmt yuv420p -c:a aac -b:a 192k "$work/in.mp4"

# Seconds of one command, or "fail".
timed() {
  local start end
  start=$(date +%s.%N)
  if "$@" >/dev/null 2>&1; then
    end=$(date +%s.%N)
    echo "$start $end" | awk '{printf "%.3f", $2 - $1}'
  else
    echo fail
  fi
}

row() {
  local name=$1 ours=$2 theirs=$3 ratio
  if [ "$ours" = fail ] || [ "$theirs" = fail ]; then
    ratio="-"
  else
    ratio=$(echo "$ours $theirs" | awk '{ if ($2 > 0) printf "%.2f", $1 / $2; else print "-" }')
  fi
  printf "%-34s %10s %10s %8s\n" "$name" "$ours" "$theirs" "$ratio"
}

printf "%s-second 640x360 30 fps input\n" "$secs"
printf "%-34s %10s %10s %8s\n" "case" "zemconv s" "ffmpeg s" "ratio"

t1=$(timed "$conv" -y -i "$work/in.mp4" -vcodec ZEM3-DCT+ "$work/dct.zem")
f1=$(timed ff -i "$work/in.mp4" -c:v mjpeg -q:v 3 -c:a pcm_s16le "$work/mjpeg.avi")
row "MP4 -> ZEM3-DCT+ / mjpeg" "$t1" "$f1"

t2=$(timed "$conv" -y -i "$work/in.mp4" -vcodec ZEM2-YV12 "$work/yv12.zem")
f2=$(timed ff -i "$work/in.mp4" -c:v ffvhuff -c:a pcm_s16le "$work/ffvhuff.avi")
row "MP4 -> ZEM2-YV12 / ffvhuff" "$t2" "$f2"

t3=$(timed "$conv" -y -i "$work/yv12.zem" -b 2M -ab 192k "$work/back.mp4")
f3=$(timed ff -i "$work/ffvhuff.avi" -c:v libx264 -preset veryfast -b:v 2M -pix_fmt yuv420p -c:a aac -b:a 192k \
     "$work/back_ff.mp4")
row "ZEM -> MP4 / ffvhuff AVI -> MP4" "$t3" "$f3"

half=$(awk -v s="$secs" 'BEGIN { printf "%.2f", s / 3 }')
t4=$(timed "$conv" -y -i "$work/yv12.zem" -ss "$half" -vcodec copy "$work/copy.zem")
f4=$(timed ff -ss "$half" -i "$work/ffvhuff.avi" -c copy "$work/copy_ff.avi")
row "stream copy -ss $half / -c copy" "$t4" "$f4"

t5=$(timed "$conv" -y -i "$work/in.mp4" -r 10 -s 320x180 "$work/anim.gif")
f5=$(timed ff -i "$work/in.mp4" -vf "fps=10,scale=320:180" "$work/anim_ff.gif")
row "MP4 -> GIF (10 fps, 320x180)" "$t5" "$f5"

printf "\nsizes: %s\n" "$(cd "$work" && ls -s --block-size=K dct.zem mjpeg.avi yv12.zem ffvhuff.avi back.mp4 \
  back_ff.mp4 copy.zem copy_ff.avi anim.gif anim_ff.gif 2>/dev/null | tr '\n' ' ')"
