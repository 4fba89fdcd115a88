# MP4 export of EXPORT_SECONDS (default 60) of 1920 x 1080 30 fps H.264
# with sound, beside ffmpeg's libx264 (veryfast, the same video bit rate)
# and AAC (the export's 48 kHz at 192 kbit/s) on the same input. Frames per
# second.
# shellcheck source=src1080.inc
source "$here/bench/editor_export.d/src1080.inc"
frames=$((secs * 30))
ms=$(export_ms "export mp4 $work/out.mp4")
rate=$(ffprobe -v error -select_streams v -show_entries stream=bit_rate -of csv=p=0 "$work/out.mp4")
echo "mp4 export: $(awk -v f="$frames" -v ms="$ms" 'BEGIN { printf "%.1f", f / (ms / 1000) }') frames/s ($ms ms, video $((rate / 1000)) kbit/s)"
s=$(seconds ff -i "$src" -c:v libx264 -preset veryfast -b:v "$rate" -c:a aac -ar 48000 -ac 2 -b:a 192k "$work/ff.mp4")
echo "ffmpeg libx264 veryfast -b:v $rate: $(awk -v f="$frames" -v s="$s" 'BEGIN { printf "%.1f", f / s }') frames/s ($s s)"
rm -f "$work/out.mp4" "$work/ff.mp4"
