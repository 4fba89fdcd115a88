#!/usr/bin/env bash
# Installs the Debian packages the suite needs, at one of two levels:
#   scripts/install-deps.sh        the programs: what ./run.sh needs to build
#                                  them and run them (and its sample movie)
#   scripts/install-deps.sh test   the programs and everything the tests,
#                                  benchmarks, sanitizer and format passes
#                                  add: what ./test.sh needs
# Idempotent: asks apt only for what is missing, and updates the package
# lists only when something has to be installed.
set -euo pipefail

level=${1:-programs}
case "$level" in
  programs | test) ;;
  *) echo "usage: $0 [test]" >&2; exit 2 ;;
esac

# Building and running the four programs.
PROGRAMS=(
  # build tools
  build-essential cmake ninja-build pkg-config
  # media library: stills
  libjpeg62-turbo-dev libpng-dev
  # platform movie reader/writer
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  # window programs, their Japanese texts, the editor's OpenGL preview
  # (Mesa's drivers where the machine has no others), sound
  qt6-base-dev libqt6opengl6-dev libgl-dev fonts-noto-cjk libgl1-mesa-dri
  libsdl2-dev libpulse-dev
  libxcb1-dev libxcb-shm0-dev libxcb-xfixes0-dev libxcb-randr0-dev libxcb-xtest0-dev libxcb-dpms0-dev libxcb-xinput-dev libxcb-xkb-dev
  # window capture and the own-window exclusion
  libxcb-composite0-dev libxcb-render0-dev
  # custom display modes: CVT timings
  libxcvt-dev
  # ./run.sh's sample movie
  ffmpeg
)

# What the tests and the other CI passes add.
TESTS=(
  git
  # CI: the clang build (its sanitizer and libFuzzer runtimes come with
  # libclang-rt-14-dev; lld links its large programs faster) and the format
  # check
  clang libclang-rt-14-dev lld clang-format
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev python3
  # the delivery server's JPEG benchmark compares with cjpeg
  libjpeg-turbo-progs
  # sound tests: a PulseAudio daemon with a null sink
  pulseaudio
  # outside tools used as test oracles
  sox gifsicle imagemagick mediainfo xvfb xauth iproute2
  # the QR encoder's oracles: libqrencode (module for module) and zbarimg
  libqrencode-dev zbar-tools
  # the web pages (remote and listening page) in a headless browser, driven
  # over its debugging port
  chromium python3-websocket
  # the HTTP benchmark: load generator and the web server it is compared with
  wrk nginx-light curl
  # the peer transport benchmark's reference on the same link
  iperf3
  # peer player of the playback benchmarks, and their load
  mpv stress-ng
  # the player's window tests under Xvfb: a window manager, synthetic keys
  # and mouse, window properties (xprop)
  openbox xdotool x11-utils
  # the magnifier's clipboard copies read back in its tests
  xclip
  # keyboard layouts for the posted-key tests (setxkbmap)
  x11-xkb-utils
  # the on-screen keyboard's "Arial" labels (a metric-compatible font)
  fonts-liberation2
  # Screnvo's X test sessions (scripts/xsession.sh): Xorg with the dummy
  # driver for several RandR outputs, xrandr, a system-tray host, and a
  # logind stand-in on a private bus
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils trayer python3-dbusmock
  # custom display modes: cvt to check the timings
  xcvt
  # a compositing manager for the translucent area overlay's test
  xcompmgr
  # the conversion benchmark's peak memory (GNU time)
  time
  # the install step's desktop entries checked (desktop-file-validate)
  desktop-file-utils
)

PACKAGES=("${PROGRAMS[@]}")
if [ "$level" = test ]; then PACKAGES+=("${TESTS[@]}"); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
echo "install-deps: installed ${missing[*]}"
