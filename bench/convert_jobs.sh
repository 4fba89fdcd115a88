# shellcheck shell=bash disable=SC2034 # sets variables for the script that sources it
# Sourced by bench/convert_bench.sh and bench/convert_profile.sh: the input
# movie and the five ZEMConv jobs both of them run.

ff() { ffmpeg -nostdin -loglevel error -y "$@"; }

# convert_input SIZE SECONDS DIR: makes DIR/in.mp4, a SIZE movie of SECONDS
# at 30 fps with stereo sound, and sets w and h, rate (the jobs' x264 bit
# rate), third (where the stream copy starts) and gw and gh (the GIF's size).
convert_input() {
  local size=$1 secs=$2 dir=$3
  w=${size%x*}
  h=${size#*x}
  rate=$((w * h * 30 / 1000 / 1000 * 2 / 10 + 1))M # about 2 Mbit/s at 640x360, 8 at 1080p
  third=$(awk -v s="$secs" 'BEGIN { printf "%.2f", s / 3 }')
  gw=$((w / 3 / 2 * 2))
  gh=$((h / 3 / 2 * 2))
  ff -f lavfi -i "testsrc2=size=$size:rate=30" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -t "$secs" -ac 2 -c:v libx264 -preset veryfast -b:v "$rate" -pix_fmt yuv420p -c:a aac -b:a 192k "$dir/in.mp4"
}

# The jobs in the order they must run: mp4 and copy read what yv12 wrote.
convert_jobs=(dct yv12 mp4 copy gif)

# convert_job JOB DIR: sets zem_args to ZEMConv's arguments for JOB on the
# files in DIR (after convert_input), and zem_title to what it does.
convert_job() {
  local d=$2
  case $1 in
    dct) zem_title="MP4 -> ZEM3-DCT+" zem_args=(-y -i "$d/in.mp4" -vcodec ZEM3-DCT+ "$d/dct.zem") ;;
    yv12) zem_title="MP4 -> ZEM2-YV12" zem_args=(-y -i "$d/in.mp4" -vcodec ZEM2-YV12 "$d/yv12.zem") ;;
    mp4) zem_title="ZEM -> MP4" zem_args=(-y -i "$d/yv12.zem" -b "$rate" -ab 192k "$d/back.mp4") ;;
    copy) zem_title="stream copy -ss $third" zem_args=(-y -i "$d/yv12.zem" -ss "$third" -vcodec copy "$d/copy.zem") ;;
    gif) zem_title="MP4 -> GIF (10 fps, ${gw}x${gh})" zem_args=(-y -i "$d/in.mp4" -r 10 -s "${gw}x${gh}" "$d/anim.gif") ;;
    *) return 1 ;;
  esac
}
