# WAV export (44,100 Hz stereo 16-bit) of EXPORT_SECONDS (default 60) of
# a 1920 x 1080 H.264 clip with AAC sound, beside ffmpeg -vn pcm_s16le.
# Real-time factor (seconds of sound per second of work).
secs=${EXPORT_SECONDS:-60}
src="$work/src1080.mp4"
if [ ! -f "$src" ]; then
  ff -f lavfi -i "testsrc2=s=1920x1080:r=30:d=$secs" -f lavfi -i "sine=f=1000:r=44100:d=$secs" -ac 2 \
    -c:v libx264 -preset ultrafast -g 60 -pix_fmt yuv420p -c:a aac "$src"
fi
home=$(mktemp -d "$work/home.XXXXXX")
ms=$("$harness" --home "$home" -c "launch; open $src; export wav $work/out.wav; export wait 3600; quit" 2>/dev/null |
  sed -n 's/.*"ev":"export-end".*"ms":\([0-9]*\).*/\1/p' | tail -1)
echo "wav export: $(awk -v t="$secs" -v ms="$ms" 'BEGIN { printf "%.1f", t / (ms / 1000) }')x real time ($ms ms)"
s=$(seconds ff -i "$src" -vn -c:a pcm_s16le "$work/ff.wav")
echo "ffmpeg -vn pcm_s16le: $(awk -v t="$secs" -v s="$s" 'BEGIN { printf "%.1f", t / s }')x real time ($s s)"
rm -f "$work/out.wav" "$work/ff.wav"
