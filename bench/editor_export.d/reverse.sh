# Reverse export: 60 s of 720p at 30 fps (ZEM2-YV12, 44.1 kHz stereo PCM)
# played backwards into a ZEM file and into an MP4 file, in frames/s of the
# source, beside ffmpeg reversing the same picture and sound from the MP4
# it was made from (ffmpeg holds every frame in memory: about 2.5 GB).
# Aim: 30 frames/s or better (real time for 720p at 30 fps).
rev_secs=${REVERSE_SECONDS:-60}
rev_frames=$((rev_secs * 30))
ff -f lavfi -i "testsrc2=size=1280x720:rate=30" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
  -t "$rev_secs" -ac 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac "$work/rev_in.mp4"
"$build/converter/zemconv" -y -i "$work/rev_in.mp4" -vcodec ZEM2-YV12 "$work/rev_in.zem" > /dev/null 2>&1
if [ ! -s "$work/rev_in.zem" ]; then
  echo "reverse: the 720p ZEM source could not be made (zemconv in $build/converter?)"
else
  fps_of() { awk -v n="$rev_frames" -v s="$1" 'BEGIN { if (s > 0) printf "%.1f", n / s; else print "-" }'; }
  rev_zem=$(seconds "$harness" --home "$work" -c "launch; open $work/rev_in.zem; export reverse zem $work/rev_out.zem; wait-idle 1200; quit")
  rev_mp4=$(seconds "$harness" --home "$work" -c "launch; open $work/rev_in.zem; export reverse mp4 $work/rev_out.mp4; wait-idle 1200; quit")
  rev_ff=$(seconds ff -i "$work/rev_in.mp4" -vf reverse -af areverse -c:v libx264 -preset veryfast -c:a aac "$work/rev_ff.mp4")
  printf "%-36s %9s %9s\n" "case" "seconds" "frames/s"
  printf "%-36s %9s %9s\n" "ZEMCut reverse -> ZEM (${rev_secs} s 720p)" "$rev_zem" "$(fps_of "$rev_zem")"
  printf "%-36s %9s %9s\n" "ZEMCut reverse -> MP4" "$rev_mp4" "$(fps_of "$rev_mp4")"
  printf "%-36s %9s %9s\n" "ffmpeg -vf reverse -af areverse" "$rev_ff" "$(fps_of "$rev_ff")"
fi
