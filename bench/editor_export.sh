#!/usr/bin/env bash
# bench/editor_export.sh [BUILD_DIR] [SECTION...]: ZEMCut's exports timed
# beside the ffmpeg (or sox) tool doing the same work on the same input.
# Each export's measurement is a section of its own in
# bench/editor_export.d/NAME.sh; with no SECTION named, all of them run.
# A section is sourced with these set: $build (the build folder), $harness
# (zemcut-harness), $work (a scratch folder removed at the end), and the
# helpers below. Wall-clock seconds; the machine should be otherwise idle.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build=${1:-"$here/build"}
shift || true
harness="$build/editor/tests/tools/zemcut-harness"
if [ ! -x "$harness" ]; then
  echo "usage: bench/editor_export.sh BUILD_DIR [SECTION...] (zemcut-harness not found in BUILD_DIR)" >&2
  exit 2
fi
export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy ZEM_RESOURCE_DIR="$here/editor/resources"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ff ARGS...: the ffmpeg tool, quiet.
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
# seconds CMD...: runs CMD and prints its wall-clock seconds.
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" > /dev/null 2>&1
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

sections=("$@")
if [ ${#sections[@]} -eq 0 ]; then
  for f in "$here"/bench/editor_export.d/*.sh; do
    [ -e "$f" ] && sections+=("$(basename "$f" .sh)")
  done
fi
for s in "${sections[@]}"; do
  f="$here/bench/editor_export.d/$s.sh"
  if [ ! -f "$f" ]; then
    echo "editor_export.sh: no section $s" >&2
    exit 2
  fi
  echo "== $s"
  # shellcheck source=/dev/null
  source "$f"
done
