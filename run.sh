#!/usr/bin/env bash
# ./run.sh                  builds, then runs the converter's main job on a sample movie
# ./run.sh PROGRAM [ARGS…]  builds, then runs PROGRAM (zemconv, …) with ARGS
# It installs only the programs' packages and builds only the four programs
# (no tests, benchmarks or demos); ./test.sh adds the rest.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# File arguments are relative to where the user called us from.
caller="$PWD"
cd "$here"
./scripts/install-deps.sh >&2
# The flags of test.sh's optimised pass, so that both share build/; lld
# links faster where it is installed (./test.sh installs it).
linker=()
if command -v ld.lld >/dev/null; then
  linker=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld)
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  "${linker[@]}" -DZEM_BUILD_BENCH=OFF -DZEM_BUILD_SLOW=OFF -DZEM_BUILD_DEMOS=OFF >/dev/null
cmake --build build -j "$(nproc)" --target zemconv zemplayer screnvo zemcut >&2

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
