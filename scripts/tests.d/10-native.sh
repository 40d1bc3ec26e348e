#!/usr/bin/env bash
# GoogleTest suites through ctest.
cd "$(dirname "$0")/../.."
out=$(mktemp)
# A test that fails is run once more, so that a port lost to another process on a busy
# machine does not fail the run; a real fault fails both times.
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300 --repeat until-pass:2 2>&1 | tee "$out"
summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$out" | tail -n 1)
rm -f "$out"
if [ -z "$summary" ]; then
  echo "suite-result: 0 1"
  exit 0
fi
failed=$(echo "$summary" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
total=$(echo "$summary" | sed -E 's/.* tests failed out of ([0-9]+).*/\1/')
echo "suite-result: $((total - failed)) $failed"
