# The lossless cut of a codec 6 (ZEM3-DCT) 1080p ZEM file marked mid-group,
# beside ffmpeg's stream copy of the same range (-ss/-to -c copy). Both
# are disk-bound; MB/s of output written. zemconv writes ZE-ADPCM sound,
# which ffmpeg cannot put into a file: its copy takes the picture only. CUT_SECONDS sets the source's
# length (default 60 s, about 1 GB would take several minutes to make).
cut_secs=${CUT_SECONDS:-60}
cut_conv="$build/converter/zemconv"
if [ ! -x "$cut_conv" ]; then
  echo "cut: zemconv not built in $build, section skipped"
else
  ff -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$cut_secs" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$cut_secs" -ac 2 \
    -c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p -c:a pcm_s16le "$work/cut_in.mov"
  "$cut_conv" -y -i "$work/cut_in.mov" -vcodec ZEM3-DCT "$work/cut_src.zem" > /dev/null 2>&1
  rm -f "$work/cut_in.mov"
  cut_a=$(awk -v s="$cut_secs" 'BEGIN { printf "%.2f", s * 0.25 + 0.37 }')
  cut_b=$(awk -v s="$cut_secs" 'BEGIN { printf "%.2f", s * 0.75 + 0.13 }')
  mkdir -p "$work/cut_home"
  # The harness's own start, the file's probe and its end, without a cut.
  t_base=$(seconds "$harness" --home "$work/cut_home" -c "launch; add $work/cut_src.zem; sync; quit")
  t_zem=$(seconds "$harness" --home "$work/cut_home" -c "launch; add $work/cut_src.zem; sync; bar mark 0 $cut_a; \
bar mark 1 $cut_b; export cut $work/cut_out.zem; wait-idle 1200; quit")
  t_ff=$(seconds ffmpeg -nostdin -loglevel error -y -ss "$cut_a" -to "$cut_b" -i "$work/cut_src.zem" -map 0:v -c copy \
    "$work/cut_ff.avi")
  src_mb=$(du -m "$work/cut_src.zem" | cut -f1)
  zem_mb=$(du -m "$work/cut_out.zem" 2> /dev/null | cut -f1)
  ff_mb=$(du -m "$work/cut_ff.avi" 2> /dev/null | cut -f1)
  printf "source %s MB (%s s 1080p codec 6), range %s..%s s\n" "$src_mb" "$cut_secs" "$cut_a" "$cut_b"
  t_cut=$(awk -v a="$t_zem" -v b="$t_base" 'BEGIN { printf "%.3f", a - b }')
  printf "%-28s %8s s (harness start and end %s s)\n" "lossless cut, whole run" "$t_zem" "$t_base"
  printf "%-28s %8s s %8s MB %8s MB/s\n" "lossless cut" "$t_cut" "${zem_mb:-0}" \
    "$(awk -v m="${zem_mb:-0}" -v t="$t_cut" 'BEGIN { printf "%.1f", (t > 0 ? m / t : 0) }')"
  printf "%-28s %8s s %8s MB %8s MB/s\n" "ffmpeg -ss -to -c copy (v)" "$t_ff" "${ff_mb:-0}" \
    "$(awk -v m="${ff_mb:-0}" -v t="$t_ff" 'BEGIN { printf "%.1f", (t > 0 ? m / t : 0) }')"
  rm -f "$work/cut_src.zem" "$work/cut_out.zem" "$work/cut_ff.avi"
fi
