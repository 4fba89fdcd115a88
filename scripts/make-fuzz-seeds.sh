#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets (<family>/fuzz/corpus/<target>/)
# again. The seeds are checked in; run this only when a format changes.
#
#   scripts/make-fuzz-seeds.sh [BUILD_DIR]    (default: build)
#
# The library's own formats come from make_fuzz_seeds (the library's
# writers); foreign movies and sound from ffmpeg and sox; command lines, link
# files and request values are written here.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}

cmake --build "$build" --target make_fuzz_seeds >/dev/null
"$build/make_fuzz_seeds" "$root"

# The player's file-layer reader reads the same movies.
mkdir -p player/fuzz/corpus/avifilejava_fuzz
cp media/riff/fuzz/corpus/avi_read_fuzz/* player/fuzz/corpus/avifilejava_fuzz/

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# ---- sound files for the WAV reader: the layouts a WAV file can take
dir=media/audio/fuzz/corpus/wave_fuzz
mkdir -p "$dir"
sox -D -n -r 8000 -c 1 -b 8 "$dir/mono8.wav" synth 0.01 sine 440
sox -D -n -r 11025 -c 2 -b 16 "$dir/stereo16.wav" synth 0.005 sine 300 sine 500
# 24-bit: written in the extensible layout.
sox -D -n -r 22050 -c 1 -b 24 "$dir/mono24_ext.wav" synth 0.004 square 1000
sox -D -n -r 8000 -c 2 -b 32 -e floating-point "$dir/stereo_float.wav" synth 0.004 sine 200

# ---- movies and sound for the platform reader. Byte 0 picks the reading
# (rotation, layout, sound format, seek); the file follows.
dir=platform/av/fuzz/corpus/avf_read_fuzz
mkdir -p "$dir"
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
# No SEI (the encoder's settings text) and no tags: a few hundred bytes each.
ff -f lavfi -i testsrc=size=16x16:rate=5 -f lavfi -i sine=frequency=440:sample_rate=8000 -t 0.6 \
  -c:v libx264 -preset ultrafast -bsf:v filter_units=remove_types=6 -c:a aac -b:a 8k -ac 1 \
  -map_metadata -1 -fflags +bitexact "$tmp/a.mp4"
ff -f lavfi -i testsrc=size=16x8:rate=5 -t 0.4 -c:v libx264 -preset ultrafast -bsf:v filter_units=remove_types=6 \
  -map_metadata -1 -fflags +bitexact -metadata:s:v rotate=90 "$tmp/r.mov"
ff -f lavfi -i sine=frequency=300:sample_rate=8000 -t 0.2 -c:a aac -b:a 8k -map_metadata -1 -fflags +bitexact "$tmp/s.m4a"
ff -f lavfi -i sine=frequency=300:sample_rate=8000 -t 0.05 -c:a pcm_s16le -fflags +bitexact "$tmp/s.wav"
for pick in "00 a.mp4" "51 r.mov" "9a s.m4a" "08 s.wav"; do
  set -- $pick
  { printf "\\x$1"; cat "$tmp/$2"; } > "$dir/$2"
done

# ---- command lines: words separated by NUL bytes
dir=converter/fuzz/corpus/conv_options_fuzz
mkdir -p "$dir"
args() { local name=$1; shift; printf '%s\0' "$@" | head -c -1 > "$dir/$name"; }
args info -i in.zem
args to_zem -y -i in.mp4 -vcodec ZEM3-DCT+ -s 320x240 -r 15 -vq 80 -vk 30 -ar 22050 -ac 1 -as 4 out.zem
args to_mp4 -v -i a.zem -i b.wav -map 0:0 -map 1:0 -ss 1.5 -t 2 -b 4M -ab 192k -aspect 16:9 out.mp4
args to_gif -i in.mov -rn -an -loop 3 -s 64x48 out.gif
args stills -i in.zem -ss 0.5 out.png

# ---- link files and request values, one seed each (the target hands the
# same bytes to every parser)
dir=appframe/fuzz/corpus/appframe_parsers_fuzz
mkdir -p "$dir"
target=/media/movies/holiday.zem
{ printf '\x14\0\0\0ZEM Link File Ver 1\0'; printf "\\x$(printf %02x ${#target})\\0\\0\\0"; printf '%s' "$target"; } \
  > "$dir/link.zelnk"
printf 'Sun, 06 Nov 1994 08:49:37 GMT' > "$dir/http_date"
printf 'bytes=100-499' > "$dir/range"
printf 'form-data; name="file"; filename="clip 1.zem"' > "$dir/multipart"
printf '192.168.10.20:8080' > "$dir/address"
printf '/peer/192.168.0.7/Movies/a b.zem' > "$dir/remote_path"
printf 'GET /list?dir=%%2Fmedia HTTP/1.1' > "$dir/words"

du -ch */fuzz/corpus */*/fuzz/corpus 2>/dev/null | tail -1
