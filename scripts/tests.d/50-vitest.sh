#!/usr/bin/env bash
# Front-end unit tests (vitest, jsdom).
cd "$(dirname "$0")/../../web" || { echo "suite-result: 0 1"; exit 0; }
if [ ! -d node_modules ]; then
  echo "vitest: web/node_modules missing (run scripts/setup.sh)"
  echo "suite-result: 0 1"
  exit 0
fi
report=$(mktemp)
npx vitest run --reporter=default --reporter=json --outputFile.json="$report"
rc=$?
counts=$(node -e '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  // a file that fails to load has no tests: count it as one failure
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
