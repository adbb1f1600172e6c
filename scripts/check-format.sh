#!/usr/bin/env bash
# Checks that every tracked C++ file is formatted as the tree's .clang-format
# says (clang-format 14, the version Debian ships with the tree's clang).
# Lists the files that differ and fails if there are any; changes nothing.
#   scripts/check-format.sh            (clang-format -i on the files listed fixes them)
set -euo pipefail
cd "$(dirname "$0")/.."

format=${CLANG_FORMAT:-clang-format-14}
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.cc' '*.hpp')
failed=()
for f in "${files[@]}"; do
  "$format" --dry-run --Werror "$f" >/dev/null 2>&1 || failed+=("$f")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAIL: not formatted as .clang-format says (${#failed[@]} of ${#files[@]} files):" >&2
  printf '  %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "format: ${#files[@]} files ok"
