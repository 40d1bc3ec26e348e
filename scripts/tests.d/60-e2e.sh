#!/usr/bin/env bash
# Browser tests: Debian's chromium (driven by playwright-core) against the real executable,
# started as `velkor-rezu --no-window --port <free> --demo`; its first line is the page's URL.
. "$(dirname "$0")/../lib/vitest_result.sh"
cd "$(dirname "$0")/../.." || { echo "suite-result: 0 1"; exit 0; }
root=$(pwd)
exe=${VELKOR_EXE:-$root/build/velkor-rezu}
for need in "$root/web/node_modules" "$exe" /usr/bin/chromium; do
  if [ ! -e "$need" ]; then
    echo "e2e: $need missing"
    echo "suite-result: 0 1"
    exit 0
  fi
done
report=$(mktemp)
(cd web && VELKOR_EXE="$exe" npx vitest run --config vitest.e2e.config.ts \
  --reporter=default --reporter=json --outputFile.json="$report")
rc=$?
vitest_result "$report" "$rc"
