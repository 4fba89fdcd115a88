# The two export ratios the editor is held to, on EXPORT_SECONDS (default
# 60) of 1920 x 1080 30 fps H.264 with AAC sound:
# - MP4 export of a list with a cut (the second half of the clip, then its
#   first half) against ffmpeg doing the same cut and concat with libx264
#   veryfast: wall and CPU seconds (user plus system, every thread) and their
#   ratios (goal: CPU at most 1.0). Both get the same output settings: the
#   video bit rate the export's default quality gives at 1080p30 (asked of
#   both, so that neither side's target is what the other's rate control
#   reached) and the export's sound, AAC at 48 kHz and 192 kbit/s (the
#   source's 44.1 kHz resampled on both sides);
# - the 8-part ZEM export's wall time against the one-part export's (goal:
#   at most 0.7 on 8 cores).
# Each run is a whole process, started and ended, timed by /usr/bin/time.
# shellcheck source=src1080.inc
source "$here/bench/editor_export.d/src1080.inc"
half=$(awk -v s="$secs" 'BEGIN { printf "%.3f", s / 2 }')
end=$(awk -v s="$secs" 'BEGIN { printf "%.3f", s * 1.5 }')

# timed CMD...: runs CMD and prints "WALL CPU" in seconds; its output is
# kept in $work/out.txt.
timed() {
  /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$@" > "$work/out.txt" 2>&1
  awk '{ printf "%.2f %.2f", $1, $2 + $3 }' "$work/time.txt"
}
# run_export SCRIPT: one harness process doing the export.
run_export() {
  local home
  home=$(mktemp -d "$work/home.XXXXXX")
  timed "$harness" --home "$home" -c "launch; open $src; add $src; bar mark 0 $half; bar mark 1 $end; $1; export wait 3600; quit"
}
# The load beside the runs: the ratios mean little on a saturated machine.
echo "processors $(nproc), load average $(cut -d' ' -f1-3 /proc/loadavg)"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

vkbps=12908
mp4_settings="set m_Mp4BitrateUse 1; set m_Mp4Bitrate $vkbps; set m_Mp4Freq 48000; set m_Mp4Channels 2; set m_Mp4AudioBitrate 192000"
read -r ours_wall ours_cpu <<< "$(run_export "$mp4_settings; export mp4 $work/cut.mp4")"
rate=$(ffprobe -v error -select_streams v -show_entries stream=bit_rate -of csv=p=0 "$work/cut.mp4")
read -r ff_wall ff_cpu <<< "$(timed ffmpeg -nostdin -loglevel error -y -ss "$half" -t "$half" -i "$src" -t "$half" -i "$src" \
  -filter_complex "[0:v][0:a][1:v][1:a]concat=n=2:v=1:a=1[v][a]" -map "[v]" -map "[a]" \
  -c:v libx264 -preset veryfast -b:v "${vkbps}k" -c:a aac -ar 48000 -ac 2 -b:a 192k "$work/ff.mp4")"
ff_rate=$(ffprobe -v error -select_streams v -show_entries stream=bit_rate -of csv=p=0 "$work/ff.mp4")
echo "mp4 export of a cut: ${ours_wall} s wall, ${ours_cpu} s CPU (video asked $vkbps kbit/s, got $((rate / 1000)))"
echo "ffmpeg cut+concat libx264 veryfast: ${ff_wall} s wall, ${ff_cpu} s CPU (video got $((ff_rate / 1000)) kbit/s)"
echo "ratio mp4/ffmpeg: wall $(ratio "$ours_wall" "$ff_wall"), CPU $(ratio "$ours_cpu" "$ff_cpu") (goal CPU <= 1.0)"

read -r one_wall one_cpu <<< "$(run_export "set m_ZemCompress 6; export zem $work/one.zem n=1")"
read -r eight_wall eight_cpu <<< "$(run_export "set m_ZemCompress 6; export zem $work/eight.zem n=8")"
# When each part ended and the whole export (with the join) did, in ms from
# the export's start: parts that end far apart share the work badly.
sed -n 's/.*"ev":"export-end".*"partMs":\(\[[-0-9,]*\]\).*"ms":\([0-9]*\).*/8 parts ended at \1 ms, the joined file at \2 ms/p' \
  "$work/out.txt" | tail -1
echo "zem one part: ${one_wall} s wall, ${one_cpu} s CPU; 8 parts: ${eight_wall} s wall, ${eight_cpu} s CPU"
echo "ratio zem 8 parts/one part: wall $(ratio "$eight_wall" "$one_wall"), CPU $(ratio "$eight_cpu" "$one_cpu") (goal wall <= 0.7 on 8 cores)"
echo "load average after the runs $(cut -d' ' -f1-3 /proc/loadavg)"
rm -f "$work/cut.mp4" "$work/ff.mp4" "$work/one.zem" "$work/eight.zem"
