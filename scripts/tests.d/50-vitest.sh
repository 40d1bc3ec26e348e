#!/usr/bin/env bash
# Front-end unit tests (vitest, jsdom).
. "$(dirname "$0")/../lib/vitest_result.sh"
cd "$(dirname "$0")/../../web" || { echo "suite-result: 0 1"; exit 0; }
if [ ! -d node_modules ]; then
  echo "vitest: web/node_modules missing (run scripts/setup.sh)"
  echo "suite-result: 0 1"
  exit 0
fi
report=$(mktemp)
npx vitest run --reporter=default --reporter=json --outputFile.json="$report"
rc=$?
vitest_result "$report" "$rc"
