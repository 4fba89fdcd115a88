# Sourced by format.sh and check-format.sh: the formatter and the files.
# The formatting rules changed between clang-format versions; the tree is
# formatted with Debian 12's clang-format 14.
CLANG_FORMAT=${CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format || echo clang-format)}

# NUL-separated paths of the project's C++ files, build folders excluded.
format_files() {
  find . \( -path './build*' -o -path './out' -o -path './.git' \) -prune -o \
    -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z
}
