# The audio change tool's WAV output with chorus, pitch +100 and the
# band-pass preset on 30 s of 44,100 Hz stereo sound, beside sox doing the
# same chain on the same file; then the time of one preview block.
ac_bench="$build/bench/bench_editor_audiochange"
if [ ! -x "$ac_bench" ]; then
  echo "audiochange: $ac_bench not built (configure with -DZEM_BUILD_BENCH=ON)"
elif ! command -v sox > /dev/null; then
  echo "audiochange: sox not found"
else
  sox -n -r 44100 -c 2 -b 16 "$work/ac_in.wav" synth 30 sine 440 sine 1750 vol 0.3
  ac_sox=$(seconds sox "$work/ac_in.wav" "$work/ac_sox.wav" chorus 0.6 0.9 20 0.4 0.5 2 -t pitch 100 sinc 100-3000)
  echo "sox chorus+pitch+sinc: ${ac_sox} s for 30 s, rtf $(awk -v s="$ac_sox" 'BEGIN { printf "%.1f", 30 / s }')"
  ZEM_BENCH_AUDIOCHANGE_IN="$work/ac_in.wav" "$ac_bench" --benchmark_counters_tabular=true 2> /dev/null |
    grep -E "^BM_|rtf"
fi
