#!/usr/bin/env bash
# Checks that the README and the manuals say what is there.
#
#   scripts/check-docs.sh links
#       every relative link and every picture named in README.md and
#       docs/*.md exists (web addresses and anchors are not followed), and
#       every picture in docs/screenshots/ is named by one of them
#   scripts/check-docs.sh run BUILD_DIR cli|windows
#       every `./run.sh PROGRAM` line of README.md names a program that
#       run.sh finds in BUILD_DIR and that starts: the command-line
#       programs (cli) answer their version option; the window programs
#       (windows) are started in a private X session, show a window and
#       are told to quit
#
# Exit 0 when all is well, 1 with one line per fault, 77 when the X session
# cannot be had (windows).
set -u
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root" || exit 1

# The command-line programs and their version option; every other program
# named by the README is a window program.
declare -A version_option=([zemconv]=-version)
# Seconds a window program may take to show its window (a sanitizer build
# on a loaded machine starts slowly), and to quit when told.
window_deadline=${ZEM_DOCS_WINDOW_SECONDS:-90}
quit_deadline=30

faults=0
fault() {
  echo "check-docs: $*" >&2
  faults=$((faults + 1))
}

check_links() {
  local doc dir target path picture name used
  # The pictures of docs/screenshots/ the documents name (a name with a
  # wildcard names every picture it matches).
  local -a named=()
  for doc in README.md docs/*.md; do
    [ -f "$doc" ] || continue
    dir=$(dirname "$doc")
    # Markdown links and pictures: [text](target) and ![text](target).
    while IFS= read -r target; do
      target=${target%%#*}
      target=${target%% *}
      [ -n "$target" ] || continue
      case "$target" in
        http:* | https:* | mailto:* | ftp:*) continue ;;
      esac
      path="$dir/$target"
      [ "${target:0:1}" = / ] && path="$root$target"
      [ -e "$path" ] || fault "$doc: the link '$target' leads nowhere"
      case "$target" in *screenshots/*) named+=("${target##*/}") ;; esac
    done < <(grep -oE '\]\([^)]*\)' "$doc" | sed -E 's/^\]\((.*)\)$/\1/')
    # Pictures named in the text (`docs/screenshots/x.png`, screenshots/x.png);
    # a name with a wildcard stands for several and is left alone.
    while IFS= read -r target; do
      named+=("${target##*/}")
      case "$target" in *'*'*) continue ;; esac
      if [ -e "$dir/$target" ] || [ -e "$root/$target" ]; then continue; fi
      fault "$doc: the picture '$target' does not exist"
    done < <(grep -oE '(docs/)?screenshots/[A-Za-z0-9_.*-]+\.png' "$doc" | sort -u)
  done
  # Every picture is there for a document: one that none names is stale.
  for picture in docs/screenshots/*; do
    [ -f "$picture" ] || continue
    name=${picture##*/}
    used=0
    for target in "${named[@]}"; do
      # shellcheck disable=SC2053 # a wildcard in the name matches
      if [[ $name == $target ]]; then used=1; break; fi
    done
    [ $used -eq 1 ] || fault "$picture: no document names this picture"
  done
}

# The programs of the README's `./run.sh PROGRAM` lines, lower case as
# run.sh takes them; PROGRAM in capitals is a placeholder.
readme_programs() {
  grep -oE '\./run\.sh +[A-Za-z][A-Za-z0-9_-]*' README.md | awk '{ print $2 }' |
    grep -v '^[[:upper:]]*$' | tr '[:upper:]' '[:lower:]' | sort -u
}

# The program file run.sh would start: the same search.
program_file() {
  find "$build" -maxdepth 3 -type f -name "$1" -perm -u+x 2>/dev/null | head -n 1
}

# Calls ACTION NAME FILE for each README program of KIND (cli: those with
# a version option; windows: the others) that run.sh would find.
for_each_program() {
  local kind=$1 action=$2 name bin
  for name in $(readme_programs); do
    if [ -n "${version_option[$name]:-}" ]; then
      [ "$kind" = cli ] || continue
    else
      [ "$kind" = windows ] || continue
    fi
    bin=$(program_file "$name")
    if [ -z "$bin" ]; then
      fault "README: ./run.sh $name: no program '$name' in $build"
      continue
    fi
    "$action" "$name" "$bin"
  done
}

answers_version() {
  local name=$1 bin=$2 out rc
  out=$("$bin" "${version_option[$name]}" 2>&1)
  rc=$?
  if [ $rc -ne 0 ] || [ -z "$out" ]; then
    fault "README: ./run.sh $name: '$name ${version_option[$name]}' ended with $rc: $out"
  fi
}

# Whether a viewable window of the X class instance $1 is on the display.
window_shown() {
  local id
  for id in $(xwininfo -root -tree 2>/dev/null | awk -v want="(\"$1\"" 'index($0, want) { print $1 }'); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && return 0
  done
  return 1
}

# Starts one window program with a home folder of its own, waits for its
# window, then tells it to quit as a logout would (SIGTERM).
start_and_quit() {
  local name=$1 bin=$2 home pid rc i
  home=$(mktemp -d "${TMPDIR:-/tmp}/check-docs.XXXXXX") || return 1
  (
    export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
    export XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM=xcb
    # A session bus that is not there: without one, D-Bus would start a
    # daemon of its own for the X session, which outlives the check.
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-session-bus"
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    exec "$bin"
  ) >"$home/output.txt" 2>&1 &
  pid=$!
  for ((i = 0; i < window_deadline * 10; i++)); do
    window_shown "$name" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    fault "README: ./run.sh $name: the program ended at start (status $?): $(tail -n 5 "$home/output.txt")"
    rm -rf "$home"
    return
  fi
  window_shown "$name" || fault "README: ./run.sh $name: no window within $window_deadline s"
  kill -TERM "$pid"
  for ((i = 0; i < quit_deadline * 10; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    fault "README: ./run.sh $name: did not quit within $quit_deadline s of SIGTERM"
  fi
  wait "$pid"
  rc=$?
  # 143: ended by the signal itself, as a program without a handler is.
  if [ $rc -ne 0 ] && [ $rc -ne 143 ] && [ $rc -ne 137 ]; then
    fault "README: ./run.sh $name: quit with status $rc: $(tail -n 5 "$home/output.txt")"
  fi
  rm -rf "$home"
}

case "${1:-}" in
  links) check_links ;;
  run)
    [ $# -eq 3 ] || { echo "usage: $0 run BUILD_DIR cli|windows" >&2; exit 2; }
    build=$(cd "$2" && pwd) || exit 1
    case "$3" in
      cli) for_each_program cli answers_version ;;
      windows)
        # In a private X session of its own, unless this is one already.
        if [ "${ZEM_CHECK_DOCS_IN_X:-0}" != 1 ]; then
          ZEM_CHECK_DOCS_IN_X=1 exec "$root/scripts/xsession.sh" -- "$0" run "$build" windows
        fi
        command -v xwininfo >/dev/null || { echo "check-docs: xwininfo is missing; skipped" >&2; exit 77; }
        for_each_program windows start_and_quit
        ;;
      *) echo "usage: $0 run BUILD_DIR cli|windows" >&2; exit 2 ;;
    esac
    ;;
  *) echo "usage: $0 links | run BUILD_DIR cli|windows" >&2; exit 2 ;;
esac

[ $faults -eq 0 ] || { echo "check-docs: $faults fault(s)" >&2; exit 1; }
echo "check-docs: ${1}${3:+ $3}: all well"
