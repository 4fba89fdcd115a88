# MP4 export of EXPORT_SECONDS (default 60) of 1920 x 1080 30 fps H.264
# with sound, beside ffmpeg's libx264 (veryfast, the same video bit rate)
# and AAC on the same input. Frames per second.
secs=${EXPORT_SECONDS:-60}
src="$work/src1080.mp4"
if [ ! -f "$src" ]; then
  ff -f lavfi -i "testsrc2=s=1920x1080:r=30:d=$secs" -f lavfi -i "sine=f=1000:r=44100:d=$secs" -ac 2 \
    -c:v libx264 -preset ultrafast -g 60 -pix_fmt yuv420p -c:a aac "$src"
fi
frames=$((secs * 30))
home=$(mktemp -d "$work/home.XXXXXX")
ms=$("$harness" --home "$home" -c "launch; open $src; export mp4 $work/out.mp4; export wait 3600; quit" 2>/dev/null |
  sed -n 's/.*"ev":"export-end".*"ms":\([0-9]*\).*/\1/p' | tail -1)
rate=$(ffprobe -v error -select_streams v -show_entries stream=bit_rate -of csv=p=0 "$work/out.mp4")
echo "mp4 export: $(awk -v f="$frames" -v ms="$ms" 'BEGIN { printf "%.1f", f / (ms / 1000) }') frames/s ($ms ms, video $((rate / 1000)) kbit/s)"
s=$(seconds ff -i "$src" -c:v libx264 -preset veryfast -b:v "$rate" -c:a aac "$work/ff.mp4")
echo "ffmpeg libx264 veryfast -b:v $rate: $(awk -v f="$frames" -v s="$s" 'BEGIN { printf "%.1f", f / s }') frames/s ($s s)"
rm -f "$work/out.mp4" "$work/ff.mp4"
