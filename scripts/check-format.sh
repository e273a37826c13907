#!/usr/bin/env bash
# Checks that the C and C++ files in include/, src/ and tools/ are formatted
# as .clang-format says (formatting only: tests/ and the rest are not
# checked, and nothing is rewritten). Lists the files that differ and fails;
# `clang-format -i FILE...` formats them.
# Usage: scripts/check-format.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/lib/install-packages.sh" clang-format
cd "$root"
# Versions format a little differently: say which one judged.
clang-format --version

mapfile -t files < <(find include src tools -type f \( -name '*.h' -o -name '*.c' -o -name '*.cpp' \) |
                     LC_ALL=C sort)
differing=0
for file in "${files[@]}"; do
  if ! clang-format --style=file "$file" | cmp -s - "$file"; then
    echo "$file"
    differing=$((differing + 1))
  fi
done
if [ "$differing" -gt 0 ]; then
  echo "$differing of ${#files[@]} files differ from .clang-format" >&2
  exit 1
fi
echo "all ${#files[@]} files are formatted as .clang-format says"
