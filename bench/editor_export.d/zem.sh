# ZEM export of EXPORT_SECONDS (default 60) of 1920 x 1080 30 fps H.264
# with 44,100 Hz stereo sound, codecs 6 and 0 on 1, 2, 4 and 8 parts,
# beside ffmpeg's MJPEG into AVI on the same number of threads; then
# codec 6 with three zoom items on 1 and 8 parts. Frames per second of
# the export (open and settle excluded: the harness's own export timing).
# shellcheck source=src1080.inc
source "$here/bench/editor_export.d/src1080.inc"
frames=$((secs * 30))
fps() { awk -v f="$frames" -v ms="$1" 'BEGIN { if (ms > 0) printf "%.1f", f / (ms / 1000); else print "n/a" }'; }
for codec in 6 0; do
  for n in 1 2 4 8; do
    ms=$(export_ms "set m_ZemCompress $codec; export zem $work/out.zem n=$n")
    size=$(stat -c %s "$work/out.zem" 2>/dev/null || echo 0)
    echo "zem codec $codec n=$n: $(fps "$ms") frames/s ($ms ms, $((size / 1048576)) MB)"
  done
done
for n in 1 2 4 8; do
  s=$(seconds ff -i "$src" -c:v mjpeg -q:v 3 -threads "$n" -c:a pcm_s16le -f avi "$work/ff.avi")
  echo "ffmpeg mjpeg -threads $n: $(awk -v f="$frames" -v s="$s" 'BEGIN { printf "%.1f", f / s }') frames/s ($s s)"
done
zoom="zoom add 2 8 1 1 2 25 25 3 75 75; zoom add 10 20 2 2 1.5 50 50 4 10 90; zoom add 21 29 0 0 2 50 50 2 50 50"
for n in 1 8; do
  ms=$(export_ms "$zoom; set m_ZemCompress 6; export zem $work/zoom.zem n=$n")
  echo "zem codec 6 with three zoom items n=$n: $(fps "$ms") frames/s ($ms ms)"
done
rm -f "$work/out.zem" "$work/zoom.zem" "$work/ff.avi"
