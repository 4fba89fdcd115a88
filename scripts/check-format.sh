#!/usr/bin/env bash
# Fails, listing them, when C++ files differ from what scripts/format.sh
# would make of them. Changes nothing.
set -uo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/format-files.sh
. scripts/format-files.sh
report=$(format_files | xargs -0 -r "$CLANG_FORMAT" --dry-run --Werror 2>&1)
bad=$(printf '%s\n' "$report" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
# Anything else the formatter said (a file it cannot read, a crash) fails too.
other=$(printf '%s\n' "$report" | grep -E '^[^ ].*: error: |^Stack dump|^PLEASE submit' |
  grep -v 'error: code should be clang-formatted')
if [ -n "$other" ]; then
  printf '%s\n' "$other" | head -20
  echo "format: $CLANG_FORMAT failed"
  exit 1
fi
if [ -n "$bad" ]; then
  printf '%s\n' "$bad" | sed 's|^\./|  not formatted: |'
  echo "format: $(printf '%s\n' "$bad" | wc -l) file(s) differ from $("$CLANG_FORMAT" --version | head -1); run scripts/format.sh"
  exit 1
fi
echo "format: every C++ file is formatted"
