#!/usr/bin/env bash
# Sets up, builds and runs every test suite; ends with one "N passed, N failed" line.
# Each suite is a script in scripts/tests.d/ that prints "suite-result: PASSED FAILED" last.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1
bash scripts/build.sh || { echo "0 passed, 1 failed"; exit 1; }

passed=0
failed=0
for suite in scripts/tests.d/*.sh; do
  name=$(basename "$suite" .sh)
  echo "=== $name"
  out=$(mktemp)
  bash "$suite" 2>&1 | tee "$out"
  line=$(grep -E '^suite-result: [0-9]+ [0-9]+$' "$out" | tail -n 1)
  if [ -z "$line" ]; then
    echo "=== $name: no result line, counted as one failure"
    failed=$((failed + 1))
  else
    set -- $line
    passed=$((passed + $2))
    failed=$((failed + $3))
  fi
  rm -f "$out"
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
