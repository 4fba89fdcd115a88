#!/usr/bin/env bash
# scripts/demo.sh ZEMCONV: makes a short sample movie in out/, prints its
# properties with ZEMConv and converts it to ZEM when conversions are built.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
conv=${1:?usage: scripts/demo.sh PATH_TO_ZEMCONV}
out="$here/out"
mkdir -p "$out"

sample="$out/sample.mp4"
echo "Making a 3-second sample movie: $sample"
ffmpeg -loglevel error -y \
  -f lavfi -i testsrc=size=320x240:rate=30 \
  -f lavfi -i sine=frequency=440:sample_rate=44100 \
  -t 3 -ac 2 -c:v libx264 -pix_fmt yuv420p -c:a aac "$sample"

echo
echo "\$ zemconv -i $sample"
"$conv" -i "$sample"

echo
zem="$out/sample.zem"
echo "\$ zemconv -y -i $sample -vcodec ZEM3-DCT+ $zem"
set +e
result=$("$conv" -y -i "$sample" -vcodec ZEM3-DCT+ "$zem")
status=$?
set -e
echo "$result"
if [ $status -eq 0 ] && [ -f "$zem" ]; then
  echo
  echo "\$ zemconv -i $zem"
  "$conv" -i "$zem"
  echo
  echo "Files: $sample and $zem"
elif echo "$result" | grep -q "not built yet"; then
  echo "(Conversions are not built yet: only the properties listing works so far.)"
  echo
  echo "Files: $sample"
else
  echo "The conversion failed (status $status)."
  echo
  echo "Files: $sample"
  exit 1
fi
