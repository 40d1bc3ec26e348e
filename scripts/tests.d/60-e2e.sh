#!/usr/bin/env bash
# Browser tests: Debian's chromium (driven by playwright-core) against the real executable,
# started as `velkor-rezu --no-window --port <free> --demo`; its first line is the page's URL.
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
counts=$(node -e '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const broken = (r.testResults || []).filter((f) => f.status === "failed" && (f.assertionResults || []).length === 0).length;
  console.log(r.numPassedTests, r.numFailedTests + broken);
' "$report" 2>/dev/null)
rm -f "$report"
if [ -z "$counts" ]; then
  echo "suite-result: 0 1"
  exit 0
fi
set -- $counts
failed=$2
[ "$rc" -ne 0 ] && [ "$failed" -eq 0 ] && failed=1
echo "suite-result: $1 $failed"
