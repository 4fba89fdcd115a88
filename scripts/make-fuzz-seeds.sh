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
mkdir -p library/engine/fuzz/corpus/avifilejava_fuzz
cp media/riff/fuzz/corpus/avi_read_fuzz/* library/engine/fuzz/corpus/avifilejava_fuzz/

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

# ---- HTTP requests: byte 0 picks the piece size the bytes arrive in
dir=library/http/fuzz/corpus/http_request_fuzz
mkdir -p "$dir"
req() { local name=$1 pick=$2; shift 2; { printf "\\x$pick"; printf "$@"; } > "$dir/$name"; }
req get c0 'GET /zemplayer.json?D=D=%%2FMusic%%2FLive HTTP/1.1\r\nHost: myhost.local:8080\r\nOrigin: http://myhost.local:8080\r\n\r\n'
req keepalive 03 'GET /rc HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nHEAD /favicon.ico HTTP/1.1\r\n\r\nget /vcontrol?D=seekto:12.5 HTTP/1.1\r\n\r\n'
req post 07 'POST /upload HTTP/1.1\r\ncontent-length: 11\r\nAuthorization: Basic dXNlcjpwdw==\r\n\r\nhello world'
req since 01 'GET /a.wav HTTP/1.1\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n'
req lonecr 10 'GET /x HTTP/1.1\rHost: a\r\n\r\n'
req hugelength c0 'POST /x HTTP/1.1\r\nContent-Length: 4000000000\r\n\r\n'
# ---- peer datagrams: [source][u16 length][datagram] records, a logon first
# so that the fragments, events and logoffs after it come from a peer
dir=library/net/fuzz/corpus/net_recv_fuzz
mkdir -p "$dir"
python3 - "$dir" <<'PY'
import struct, sys
d = sys.argv[1]
def hdr(t, value, seq, msg=1, frm=0, to=0, port=40000, extra=0x8000):
    return b"2VRQ" + struct.pack("<IIIIHHII", frm, to, msg, seq, port, t | extra, value, 0)
def logon(users=4, community=b"ZEMPlayer", override=0):
    p = struct.pack("<HHHHIII", 0, 0, 0, 40000, 0, override, users - 1) + bytes(28)
    for t, n in ((community, 32), (b"peer", 32), (b"", 32), (b"", 64)):
        p += t.ljust(n, b"\0")
    return hdr(1, 208, 1) + p
def rec(dg, source=0):
    return bytes([source]) + struct.pack("<H", len(dg)) + dg
seeds = {
    "logon_fragments": rec(logon()) + rec(hdr(300, 16390, 2) + bytes(range(256)) * 64)
                       + rec(hdr(4, 1 | 2 << 16, 3) + b"tail!!"),
    "logon_events_logoff": rec(logon()) + rec(hdr(7, 0x21, 2, extra=0x4000)) + rec(hdr(400, 5, 3, extra=0))
                           + rec(hdr(400, 5, 3, extra=0)) + rec(hdr(3, 0, 4, extra=0)),
    "answer": rec(hdr(2, 208, 1) + logon()[32:]),
    "hostile": rec(logon()) + rec(hdr(300, 0x7FFFFFFF, 2) + bytes(64)) + rec(hdr(4, 5 | 3 << 16, 3) + bytes(8))
               + rec(logon(override=0x0500000A), 1) + rec(hdr(300, 1, 2, extra=0x4000) + b"x", 2),
    # peer messages typed like the endpoint's own events ("peer left" with a
    # 16-byte payload, a logon without one): dropped, not taken for events
    "event_typed": rec(logon()) + rec(hdr(130, 16, 2) + b"A" * 16) + rec(hdr(128, 3, 3, extra=0)),
}
for name, data in seeds.items():
    open("%s/%s" % (d, name), "wb").write(data)
PY
# ---- folder-info cache files and packed thumbnails, from the library's writers
dir=library/folder/fuzz/corpus/folder_cache_fuzz
if cmake --build "$build" --target make_folder_seeds >/dev/null 2>&1; then
  mkdir -p "$dir"
  "$build/library/folder/make_folder_seeds" "$dir"
fi

# ---- EDID properties for the display layer: a base block whose second
# descriptor is a monitor name, and one cut inside the identity fields.
dir=platform/screen/fuzz/corpus/screen_edid_fuzz
mkdir -p "$dir"
python3 - "$dir" <<'PY'
import sys
edid = bytearray(128)
edid[0:8] = b"\x00\xff\xff\xff\xff\xff\xff\x00"
edid[8:16] = b"\x10\xac\x34\x12\x78\x56\x34\x12"
edid[72:90] = b"\x00\x00\x00\xfc\x00" + b"Studio 27\n   "
open(sys.argv[1] + "/named.bin", "wb").write(edid)
open(sys.argv[1] + "/cut.bin", "wb").write(edid[:11])
PY

# ---- saved capture areas: a count, then 144-byte records (name, x, y, w, h);
# two whole records, a short file and a count above the limit.
dir=capture/core/fuzz/corpus/area_file_fuzz
mkdir -p "$dir"
python3 - "$dir" <<'PY'
import struct, sys
d = sys.argv[1]
def item(name, x, y, w, h):
    return name.encode().ljust(128, b"\0") + struct.pack("<iiii", x, y, w, h)
two = struct.pack("<i", 2) + item("左上", 0, 0, 640, 360) + item("window", 12, 34, 800, 600)
open(d + "/two", "wb").write(two + b"new\0")
open(d + "/short", "wb").write(two[:200] + b"x\0")
open(d + "/toomany", "wb").write(struct.pack("<i", 1025) + item("a", 1, 2, 3, 4))
PY

# ---- camera MJPEG frames: two little-endian 16-bit fields (width - 1,
# height - 1), then the frame; two whole pictures and one cut short.
dir=platform/camera/fuzz/corpus/camera_mjpg_fuzz
mkdir -p "$dir"
ffmpeg -loglevel error -y -f lavfi -i testsrc=size=16x16 -frames:v 1 -q:v 5 "$tmp/a.jpg"
ffmpeg -loglevel error -y -f lavfi -i smptebars=size=24x8 -frames:v 1 -pix_fmt yuvj422p -q:v 8 "$tmp/b.jpg"
{ printf '\x0f\x00\x0f\x00'; cat "$tmp/a.jpg"; } > "$dir/testsrc_16x16.bin"
{ printf '\x17\x00\x07\x00'; cat "$tmp/b.jpg"; } > "$dir/bars_24x8_422.bin"
{ printf '\x0f\x00\x0f\x00'; head -c 300 "$tmp/a.jpg"; } > "$dir/testsrc_16x16_cut.bin"

# ---- parts of a split ZEM export, separated by "ZPRT": one part, two that
# join, and two whose layouts differ.
dir=editor/core/fuzz/corpus/zem_part_join_fuzz
movies=media/riff/fuzz/corpus/avi_read_fuzz
mkdir -p "$dir"
cp "$movies/dct_adpcm.zem" "$dir/one_part.bin"
{ cat "$movies/raw_pcm8.zem"; printf ZPRT; cat "$movies/raw_pcm8.zem"; } > "$dir/two_parts.bin"
{ cat "$movies/dct_adpcm.zem"; printf ZPRT; cat "$movies/yv12_pcm16.zem"; } > "$dir/mismatched_parts.bin"

du -ch */fuzz/corpus */*/fuzz/corpus 2>/dev/null | tail -1

