# WAV export (44,100 Hz stereo 16-bit) of EXPORT_SECONDS (default 60) of
# a 1920 x 1080 H.264 clip with AAC sound, beside ffmpeg -vn pcm_s16le.
# Real-time factor (seconds of sound per second of work).
# shellcheck source=src1080.inc
source "$here/bench/editor_export.d/src1080.inc"
ms=$(export_ms "export wav $work/out.wav")
echo "wav export: $(awk -v t="$secs" -v ms="$ms" 'BEGIN { printf "%.1f", t / (ms / 1000) }')x real time ($ms ms)"
s=$(seconds ff -i "$src" -vn -c:a pcm_s16le "$work/ff.wav")
echo "ffmpeg -vn pcm_s16le: $(awk -v t="$secs" -v s="$s" 'BEGIN { printf "%.1f", t / s }')x real time ($s s)"
rm -f "$work/out.wav" "$work/ff.wav"
