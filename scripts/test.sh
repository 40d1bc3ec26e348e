#!/usr/bin/env bash
# Sets up, builds and runs every test suite; ends with one "N passed, N failed" line.
# Each suite is a script in scripts/tests.d/ that prints "suite-result: PASSED FAILED" last.
set -uo pipefail
cd "$(dirname "$0")/.."
began=$SECONDS
bash scripts/setup.sh || exit 1
echo "=== setup took $((SECONDS - began)) s"
began=$SECONDS
bash scripts/build.sh || { echo "0 passed, 1 failed"; exit 1; }
echo "=== build took $((SECONDS - began)) s"

passed=0
failed=0
for suite in scripts/tests.d/*.sh; do
  name=$(basename "$suite" .sh)
  echo "=== $name"
  out=$(mktemp)
  began=$SECONDS
  bash "$suite" 2>&1 | tee "$out"
  echo "=== $name took $((SECONDS - began)) s"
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
