#!/usr/bin/env bash
# Makes the manuals' pictures in docs/screenshots/ again from today's
# programs (their harnesses, built in BUILD_DIR), with realistic content: a
# home folder /home/yuki with a desktop, a library and sample movies, a
# sound playing where a level meter shows, files in the mixer.
#
#   scripts/make-screenshots.sh BUILD_DIR [PICTURE ...]
#
# PICTURE names one picture without .png (all by default; see
# scripts/make_screenshots.py for the list). Needs root: the home folder is
# made on a tmpfs over /home in a mount namespace of its own (and the
# computer named yuki-desktop in a UTS namespace), so that no
# temporary path shows in a dialog and nothing is left on the machine. The
# programs run in a private X session with a window manager and PulseAudio
# (scripts/xsession.sh). Look at each picture before committing it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=$(cd "${1:?usage: $0 BUILD_DIR [PICTURE ...]}" && pwd)
shift

if [ "${ZEM_SHOTS_NAMESPACE:-0}" != 1 ]; then
  [ "$(id -u)" -eq 0 ] || { echo "make-screenshots: needs root (a mount namespace for /home)" >&2; exit 2; }
  for tool in import xdotool xwininfo ffmpeg paplay; do
    command -v "$tool" >/dev/null || { echo "make-screenshots: $tool is missing (scripts/install-deps.sh test)" >&2; exit 2; }
  done
  exec env ZEM_SHOTS_NAMESPACE=1 unshare --mount --uts --propagation private "$0" "$build" "$@"
fi

# The computer's name shows as the servers' default name.
hostname yuki-desktop
mount -t tmpfs -o size=1g zem-screenshots /home
exec "$root/scripts/xsession.sh" --wm --pulse --size 1280x1024 -- \
  python3 "$root/scripts/make_screenshots.py" "$build" "$root/docs/screenshots" "$@"
