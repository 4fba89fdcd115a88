# Analysis files: the four workers measuring the sound of a 10-minute range
# (times real time) beside ffmpeg's astats per 0.1 s, and the pictures of
# 60 s of 1080p (frames per second) beside ffmpeg's signalstats.
ff -f lavfi -i "color=c=gray:s=64x48:r=10:d=600" -f lavfi -i "sine=frequency=440:sample_rate=44100:d=600" \
  -ac 2 -c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le -t 600 "$work/ana_sound.mov"
ff -f lavfi -i "testsrc2=s=1920x1080:r=30:d=60" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -t 60 \
  "$work/ana_1080p.mp4"

ours=$(seconds "$harness" --home "$work" -c "launch; open $work/ana_sound.mov; sync; export ana-audio $work/a.zeaa; wait-idle 900; quit")
theirs=$(seconds ffmpeg -nostdin -loglevel error -i "$work/ana_sound.mov" -af astats=reset=4410 -f null -)
awk -v o="$ours" -v t="$theirs" 'BEGIN { printf "sound, 600 s:   zemcut %.1fx real time (%.2f s)   ffmpeg astats %.1fx (%.2f s)\n", 600 / o, o, 600 / t, t }'

ours=$(seconds "$harness" --home "$work" -c "launch; open $work/ana_1080p.mp4; sync; export ana-video $work/v.zeav; wait-idle 900; quit")
theirs=$(seconds ffmpeg -nostdin -loglevel error -i "$work/ana_1080p.mp4" -vf signalstats -f null -)
awk -v o="$ours" -v t="$theirs" 'BEGIN { printf "pictures, 1800 frames 1080p:   zemcut %.1f fps (%.2f s)   ffmpeg signalstats %.1f fps (%.2f s)\n", 1800 / o, o, 1800 / t, t }'
