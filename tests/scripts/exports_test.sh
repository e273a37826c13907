#!/usr/bin/env bash
# The shared library exports exactly the C functions its header declares:
# nothing of the internal classes, no C++ symbols.
# Usage: exports_test.sh <libframebridge.so> <framebridge.h>
set -euo pipefail
library=$1
header=$2
declared=$(grep -oE 'FRAMEBRIDGE_API [^(]*[ *]([A-Za-z_][A-Za-z0-9_]*)\(' "$header" \
           | sed -E 's/.*[ *]([A-Za-z_][A-Za-z0-9_]*)\($/\1/' | sort -u)
exported=$(nm -D --defined-only "$library" | awk '$2 ~ /^[A-Za-z]$/ {print $3}' \
           | grep -vE '^(_init|_fini|_edata|_end|__bss_start)$' | sort -u)
if [ "$declared" != "$exported" ]; then
  echo "declared by the header but not exported:"; comm -23 <(echo "$declared") <(echo "$exported")
  echo "exported but not declared:"; comm -13 <(echo "$declared") <(echo "$exported")
  exit 1
fi
echo "$(echo "$exported" | wc -l) exported functions, all declared"
