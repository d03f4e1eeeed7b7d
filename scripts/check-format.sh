#!/usr/bin/env bash
# Fails, naming each file, when a tracked C or C++ source differs from what clang-format makes of it.
# Debian's clang-format (14) is the reference: another version may lay some lines out otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

differ=()
while IFS= read -r -d '' f; do
  clang-format --style=file "$f" | cmp -s - "$f" || differ+=("$f")
done < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' '*.inc')

if [ ${#differ[@]} -gt 0 ]; then
  echo "format: ${#differ[@]} file(s) differ from clang-format (clang-format -i FILE... mends them):"
  printf '  %s\n' "${differ[@]}"
  exit 1
fi
echo "format: every tracked C/C++ source is formatted"
