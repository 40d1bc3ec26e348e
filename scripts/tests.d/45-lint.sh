#!/usr/bin/env bash
# Lint of the front end (eslint with typescript-eslint, the React hooks rules and the local
# rules in web/tools/eslint): each file without a finding passes, each file with one fails;
# then the browser tests' type check, one result.
cd "$(dirname "$0")/../../web" || { echo "suite-result: 0 1"; exit 0; }
if [ ! -d node_modules ]; then
  echo "lint: web/node_modules missing (run scripts/setup.sh)"
  echo "suite-result: 0 1"
  exit 0
fi
report=$(mktemp)
npx eslint --max-warnings 0 --format json --output-file "$report" .
rc=$?
# the findings, one a line, then the counts
counts=$(node -e '
  const files = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  let bad = 0;
  for (const f of files) {
    if (f.messages.length) bad++;
    for (const m of f.messages) console.error(`${f.filePath}:${m.line}:${m.column} ${m.ruleId ?? ""} ${m.message}`);
  }
  console.log(files.length - bad, bad);
' "$report")
rm -f "$report"
if [ -z "$counts" ]; then
  echo "suite-result: 0 1"
  exit 0
fi
set -- $counts
passed=$1
failed=$2
[ "$rc" -ne 0 ] && [ "$failed" -eq 0 ] && failed=1
echo "lint: $1 files clean, $2 with findings"
# The browser tests are compiled by their runner without a type check: a name left undefined
# there would fail only when its line runs.
if npx tsc --noEmit -p ../e2e/tsconfig.json; then
  passed=$((passed + 1))
  echo "lint: browser tests type-check"
else
  failed=$((failed + 1))
  echo "lint: browser tests do not type-check"
fi
echo "suite-result: $passed $failed"
