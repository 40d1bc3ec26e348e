#!/usr/bin/env bash
# Lint of the front end (eslint with typescript-eslint, the React hooks rules and the local
# rules in web/tools/eslint) over every source file under web/, added to git or not yet, then
# knip for files, exports and packages nothing uses (web/knip.jsonc), then the browser tests'
# type check. The whole check is one result: it passes when eslint exited cleanly with no
# finding, knip found nothing and the type check passed; the file counts are in eslint's output.
cd "$(dirname "$0")/../../web" || { echo "suite-result: 0 1"; exit 0; }
if [ ! -d node_modules ]; then
  echo "lint: web/node_modules missing (run scripts/setup.sh)"
  echo "suite-result: 0 1"
  exit 0
fi
ok=1
report=$(mktemp)
npx eslint --max-warnings 0 --format json --output-file "$report" .
rc=$?
# the findings, one a line (on stderr), then the counts "<files> <files with findings>"
counts=$(node -e '
  const files = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  let bad = 0;
  for (const f of files) {
    if (f.messages.length) bad++;
    for (const m of f.messages) console.error(`${f.filePath}:${m.line}:${m.column} ${m.ruleId ?? ""} ${m.message}`);
  }
  console.log(files.length, bad);
' "$report")
rm -f "$report"
if [ -z "$counts" ]; then
  echo "lint: eslint gave no report (exit status $rc)"
  ok=0
else
  set -- $counts
  echo "lint: $1 files linted, $(($1 - $2)) clean, $2 with findings"
  [ "$2" -ne 0 ] && ok=0
  if [ "$rc" -ne 0 ] && [ "$2" -eq 0 ]; then
    echo "lint: eslint exited with status $rc"
    ok=0
  fi
fi
if npx knip --no-progress; then
  echo "lint: no unused file, export or package"
else
  echo "lint: knip found unused files, exports or packages (listed above)"
  ok=0
fi
# The browser tests are compiled by their runner without a type check: a name left undefined
# there would fail only when its line runs.
if npx tsc --noEmit -p ../e2e/tsconfig.json; then
  echo "lint: browser tests type-check"
else
  echo "lint: browser tests do not type-check"
  ok=0
fi
echo "suite-result: $ok $((1 - ok))"
