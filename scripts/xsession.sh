#!/usr/bin/env bash
# A private X session for the window programs' tests.
#
#   scripts/xsession.sh [--server xvfb|dummy] [--size WxH] [--displays N]
#                       [--without EXTENSION]... [--wm] [--tray] [--pulse]
#                       -- COMMAND...
#
# Starts an X server on a free display number (no TCP), optionally a window
# manager, a system-tray host and a private PulseAudio, runs COMMAND with
# DISPLAY (and PULSE_SERVER) set and returns its status. Every process it
# started is stopped by the id it recorded, and its temporary folder is
# removed, however COMMAND ends.
#
# --server xvfb   (default) Xvfb: one RandR output with one mode.
# --server dummy  Xorg with the dummy video driver (needs root): outputs
#                 DUMMY0..DUMMY15, DUMMY0 connected and primary, the usual
#                 mode list, modes switchable with RandR.
# --size WxH      the screen (xvfb) or DUMMY0's mode (dummy); 1920x1080.
# --displays N    dummy only: DUMMY1..DUMMY(N-1) on at 1280x720, side by side
#                 right of DUMMY0.
# --without EXT   xvfb only: the server runs without that extension
#                 (Composite, RENDER, ...), for the paths taken without it.
# --wm            openbox, waited for until it announces itself (EWMH).
# --tray          trayer at the top right, waited for until the tray
#                 selection has an owner.
# --pulse         PulseAudio with a null sink "zt" (default sink; its
#                 monitor "zt.monitor" the default source).
#
# Exit 77 when a tool is missing or a server does not start.
set -u

SKIP=77
server=xvfb
size=1920x1080
displays=1
want_wm=0
want_tray=0
want_pulse=0
disabled=()

usage() {
  echo "usage: $0 [--server xvfb|dummy] [--size WxH] [--displays N] [--without EXT]... [--wm] [--tray] [--pulse]" \
    "-- COMMAND..." >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --server) [ $# -ge 2 ] || usage; server=$2; shift 2 ;;
    --size) [ $# -ge 2 ] || usage; size=$2; shift 2 ;;
    --displays) [ $# -ge 2 ] || usage; displays=$2; shift 2 ;;
    --without) [ $# -ge 2 ] || usage; disabled+=(-extension "$2"); shift 2 ;;
    --wm) want_wm=1; shift ;;
    --tray) want_tray=1; shift ;;
    --pulse) want_pulse=1; shift ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
[ $# -ge 1 ] || usage
case "$server" in xvfb | dummy) ;; *) usage ;; esac
[[ "$size" =~ ^[0-9]+x[0-9]+$ ]] || usage
[[ "$displays" =~ ^[0-9]+$ ]] && [ "$displays" -ge 1 ] && [ "$displays" -le 16 ] || usage
if [ "$server" = xvfb ] && [ "$displays" -gt 1 ]; then
  echo "xsession: --displays needs --server dummy (Xvfb has one output)" >&2
  exit 2
fi
if [ "$server" != xvfb ] && [ ${#disabled[@]} -gt 0 ]; then
  echo "xsession: --without needs --server xvfb" >&2
  exit 2
fi
for word in "${disabled[@]}"; do
  # An extension name: nothing the server could take for another option.
  [[ "$word" == -extension || "$word" =~ ^[A-Za-z][A-Za-z0-9_-]*$ ]] || usage
done

skip() {
  echo "xsession: $*; skipped" >&2
  exit $SKIP
}

need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing"
  done
}

need xdpyinfo xprop
[ "$server" = xvfb ] && need Xvfb
if [ "$server" = dummy ]; then
  need Xorg xrandr
  [ "$(id -u)" -eq 0 ] || skip "Xorg with the dummy driver needs root"
fi
[ $want_wm -eq 1 ] && need openbox
[ $want_tray -eq 1 ] && need trayer xdotool
[ $want_pulse -eq 1 ] && need pulseaudio pactl

tmp=$(mktemp -d "${TMPDIR:-/tmp}/xsession.XXXXXX") || skip "no temporary folder"
pids=()
pulse_pidfile=""

cleanup() {
  local pid
  if [ -n "$pulse_pidfile" ] && [ -s "$pulse_pidfile" ]; then
    pid=$(head -n1 "$pulse_pidfile")
    [[ "$pid" =~ ^[0-9]+$ ]] && kill "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  # Started last, stopped first; the X server goes last.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[$i]}
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# Waits up to $1 tenths of a second for the command that follows to succeed.
wait_for() {
  local tries=$1
  shift
  for _ in $(seq "$tries"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# The X server writes its display number to the file behind -displayfd.
# -noreset: Xvfb would otherwise start over each time its last client
# leaves (the readiness check's own xdpyinfo among them) and refuse a
# program that connects in that moment.
: >"$tmp/displayfd"
if [ "$server" = xvfb ]; then
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset "${disabled[@]}" 3>"$tmp/displayfd" >"$tmp/xserver.log" 2>&1 &
  pids+=($!)
else
  cat >"$tmp/xorg.conf" <<'EOF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3840 2160
  EndSubSection
EndSection
EOF
  Xorg -displayfd 3 -config "$tmp/xorg.conf" -logfile "$tmp/xorg.log" -nolisten tcp -noreset \
    3>"$tmp/displayfd" >"$tmp/xserver.log" 2>&1 &
  pids+=($!)
fi

number=""
for _ in $(seq 100); do
  number=$(head -n1 "$tmp/displayfd" 2>/dev/null | tr -dc 0-9)
  [ -n "$number" ] && break
  kill -0 "${pids[0]}" 2>/dev/null || break
  sleep 0.1
done
[ -n "$number" ] || skip "the X server ($server) did not start"
export DISPLAY=":$number"
# Programs on Qt's offscreen platform inside the session draw without GL;
# left alone, that platform loads the GLX driver whenever a display is
# there, and Mesa's software driver, unloaded at exit, leaves an allocation
# the leak checker reports with no stack to suppress it by.
export QT_QPA_OFFSCREEN_NO_GLX=1
wait_for 100 xdpyinfo || skip "the X server ($server) does not answer"

if [ "$server" = dummy ]; then
  xrandr --output DUMMY0 --mode "$size" >/dev/null 2>&1 || skip "DUMMY0 has no mode $size"
  for ((n = 1; n < displays; n++)); do
    xrandr --addmode "DUMMY$n" 1280x720 &&
      xrandr --output "DUMMY$n" --mode 1280x720 --right-of "DUMMY$((n - 1))" ||
      skip "DUMMY$n could not be switched on"
  done
fi

if [ $want_wm -eq 1 ]; then
  openbox >"$tmp/openbox.log" 2>&1 &
  pids+=($!)
  wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"; }
  wait_for 100 wm_ready || skip "openbox did not start"
fi

if [ $want_tray -eq 1 ]; then
  trayer --edge top --align right --widthtype request --height 24 >"$tmp/trayer.log" 2>&1 &
  pids+=($!)
  # The tray host owns the _NET_SYSTEM_TRAY_S<screen> selection once its
  # window is up; xdotool finds that window by its class.
  tray_ready() { xdotool search --classname trayer || xdotool search --class trayer; }
  wait_for 100 tray_ready || skip "trayer did not start"
  sleep 0.3
fi

if [ $want_pulse -eq 1 ]; then
  mkdir -p "$tmp/pulse/run" "$tmp/pulse/state"
  export PULSE_RUNTIME_PATH="$tmp/pulse/run" PULSE_STATE_PATH="$tmp/pulse/state" XDG_RUNTIME_DIR="$tmp/pulse"
  export PULSE_SERVER="unix:$tmp/pulse/run/native"
  pulse_pidfile="$tmp/pulse/run/pid"
  # Its log goes to a file (a daemon logs to syslog), shown when COMMAND fails.
  HOME="$tmp/pulse" pulseaudio -D -n --exit-idle-time=-1 --log-target="file:$tmp/pulse.log" --log-time=1 \
    --load="module-null-sink sink_name=zt" --load=module-native-protocol-unix \
    >>"$tmp/pulse.log" 2>&1 || skip "PulseAudio did not start"
  wait_for 100 pactl info || skip "PulseAudio does not answer"
  pactl set-default-sink zt && pactl set-default-source zt.monitor || skip "no null sink"
fi

"$@"
status=$?
if [ $status -ne 0 ] && [ $status -ne $SKIP ] && [ -n "$pulse_pidfile" ]; then
  pid=$(head -n1 "$pulse_pidfile" 2>/dev/null)
  if [[ "$pid" =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null; then
    echo "xsession: PulseAudio (pid $pid) is running; its log:" >&2
  else
    echo "xsession: PulseAudio has ended; its log:" >&2
  fi
  tail -n 40 "$tmp/pulse.log" >&2
fi
exit $status
