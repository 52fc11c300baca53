#!/usr/bin/env bash
# Formats the C and C++ sources that git tracks with the checked-in
# .clang-format:
#
#   bash scripts/format.sh            formats every file in place
#   bash scripts/format.sh --check    changes nothing; lists each file that
#                                     differs and exits 1 when any does
#
# CLANG_FORMAT names the program (default clang-format-14, the version CI
# has, else clang-format); other versions may lay out some lines differently.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *)
    echo "usage: $0 [--check]" >&2
    exit 2
    ;;
esac

if [ -z "${CLANG_FORMAT:-}" ]; then
  if command -v clang-format-14 >/dev/null; then CLANG_FORMAT=clang-format-14; else CLANG_FORMAT=clang-format; fi
fi
command -v "$CLANG_FORMAT" >/dev/null || {
  echo "format.sh: $CLANG_FORMAT not found" >&2
  exit 2
}

mapfile -t files < <(git ls-files -- '*.h' '*.c' '*.cpp')
if [ $check -eq 0 ]; then
  "$CLANG_FORMAT" -i --style=file "${files[@]}"
  exit 0
fi

differ=0
for file in "${files[@]}"; do
  if ! "$CLANG_FORMAT" --style=file --dry-run --Werror "$file" >/dev/null 2>&1; then
    echo "differs from .clang-format: $file"
    differ=$((differ + 1))
  fi
done
if [ $differ -ne 0 ]; then
  echo "format.sh: $differ file(s) differ; run bash scripts/format.sh" >&2
  exit 1
fi
echo "format.sh: ${#files[@]} files formatted as .clang-format says"
