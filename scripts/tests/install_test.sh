#!/usr/bin/env bash
# scripts/tests/install_test.sh BUILD_DIR: installs the built programs to a
# temporary prefix as the README says (cmake --install), then checks the
# installed tree: zemconv answers from PREFIX/bin, each window program's
# link leads to its file with the same resources beside it as in the build
# tree, the desktop entries are valid (desktop-file-validate), and the
# manifest lists every installed file, so that the README's removal line
# leaves no file behind.
set -u
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd) || exit 1
work=$(mktemp -d "${TMPDIR:-/tmp}/install-test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix with space"
faults=0
fault() {
  echo "install_test: $*" >&2
  faults=$((faults + 1))
}

# The build's install script (what cmake --install runs), with its manifest
# written to the work folder rather than over the user's
# BUILD_DIR/install_manifest.txt.
manifest="$work/install_manifest.txt"
sed "s|file(WRITE \"$build/\${CMAKE_INSTALL_MANIFEST}\"|file(WRITE \"$manifest\"|" \
  "$build/cmake_install.cmake" >"$work/cmake_install.cmake"
grep -qF "file(WRITE \"$manifest\"" "$work/cmake_install.cmake" || { echo "install_test: the install script writes no manifest" >&2; exit 1; }
if ! cmake -DCMAKE_INSTALL_PREFIX="$prefix" -P "$work/cmake_install.cmake" >"$work/install.log" 2>&1; then
  echo "install_test: the install failed:" >&2
  cat "$work/install.log" >&2
  exit 1
fi
[ -s "$manifest" ] || fault "no manifest written"

out=$("$prefix/bin/zemconv" -version 2>&1)
rc=$?
[ $rc -eq 0 ] && [ -n "$out" ] || fault "'$prefix/bin/zemconv -version' ended with $rc: $out"

# PROGRAM BUILD-RESOURCES: the folder beside the program in the build tree.
for pair in "zemplayer player/app/resources" "screnvo desktop/resources" "zemcut editor/app/resources"; do
  set -- $pair
  program=$1
  link="$prefix/bin/$program"
  [ -L "$link" ] || { fault "$link is not a link to the program"; continue; }
  real=$(readlink -f "$link")
  [ -x "$real" ] || { fault "$link leads to '$real', which is no program"; continue; }
  installed=$(cd "$(dirname "$real")/resources" 2>/dev/null && find . -type f | sort)
  built=$(cd "$build/$2" 2>/dev/null && find -L . -type f | sort)
  [ -n "$built" ] || fault "$program: the build tree has no resources in $build/$2"
  [ "$installed" = "$built" ] || fault "$program: the installed resources differ from the build tree's:
$(diff <(echo "$built") <(echo "$installed") | head -n 10)"
  entry="$prefix/share/applications/$program.desktop"
  if [ ! -f "$entry" ]; then
    fault "$program: no desktop entry $entry"
    continue
  fi
  exec_line=$(grep '^Exec=' "$entry")
  case "$exec_line" in
    "Exec=\"$prefix/bin/$program\"" | "Exec=\"$prefix/bin/$program\" %f") ;;
    *) fault "$program: the entry's Exec line does not name $link: $exec_line" ;;
  esac
done

# The entries' form: desktop-file-validate is the oracle (desktop-file-utils,
# installed by scripts/install-deps.sh test); without it the check fails.
if command -v desktop-file-validate >/dev/null; then
  for entry in "$prefix"/share/applications/*.desktop; do
    msg=$(desktop-file-validate "$entry" 2>&1) || fault "$(basename "$entry"): $msg"
    [ -z "$msg" ] || fault "$(basename "$entry"): $msg"
  done
else
  fault "desktop-file-validate is missing (scripts/install-deps.sh test installs desktop-file-utils)"
fi

# Every installed file is in the manifest, and the README's removal line
# (xargs over the manifest) leaves none.
while IFS= read -r f; do
  grep -qxF "$f" "$manifest" || fault "installed but not in the manifest: $f"
done < <(find "$prefix" \( -type f -o -type l \))
xargs -d '\n' rm -f -- <"$manifest"
left=$(find "$prefix" \( -type f -o -type l \))
[ -z "$left" ] || fault "left after the removal: $left"

[ $faults -eq 0 ] || { echo "install_test: $faults fault(s)" >&2; exit 1; }
echo "install_test: all well"
