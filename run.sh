#!/usr/bin/env bash
# ./run.sh                  builds, then runs the converter's main job on a sample movie
# ./run.sh PROGRAM [ARGS…]  builds, then runs PROGRAM (zemconv, …) with ARGS
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# File arguments are relative to where the user called us from.
caller="$PWD"
cd "$here"
./scripts/install-deps.sh >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEM_BUILD_BENCH=ON >/dev/null
cmake --build build -j "$(nproc)" >&2

programs=()
for p in zemconv zemplayer screnvo zemcut; do
  bin=$(find build -maxdepth 3 -type f -name "$p" -perm -u+x 2>/dev/null | head -n 1)
  [ -n "$bin" ] && programs+=("$p=$bin")
done

find_program() {
  local want=$1 entry
  for entry in "${programs[@]}"; do
    if [ "${entry%%=*}" = "$want" ]; then echo "${entry#*=}"; return 0; fi
  done
  return 1
}

if [ $# -ge 1 ]; then
  name=$(echo "$1" | tr 'A-Z' 'a-z')
  shift
  if bin=$(find_program "$name"); then
    cd "$caller"
    exec "$here/$bin" "$@"
  fi
  echo "run.sh: program '$name' is not built yet." >&2
  exit 2
fi

if bin=$(find_program zemconv); then
  exec "$here/scripts/demo.sh" "$bin"
fi
echo "run.sh: zemconv was not built; see the build output above." >&2
exit 2
