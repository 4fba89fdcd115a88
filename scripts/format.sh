#!/usr/bin/env bash
# Formats every C++ source and header of the project in place with the
# checked-in .clang-format (build folders are left alone).
#   scripts/format.sh            CLANG_FORMAT=clang-format-14 picks the binary
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/format-files.sh
. scripts/format-files.sh
format_files | xargs -0 -r -n 40 -P "$(nproc)" "$CLANG_FORMAT" -i
