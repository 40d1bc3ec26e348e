# Sourced by the vitest suites in scripts/tests.d: turns vitest's JSON report and exit code
# into the suite's "suite-result: PASSED FAILED" line.

# vitest_result REPORT RC — prints the line and removes REPORT.
vitest_result() {
  local report=$1 rc=$2 counts failed
  counts=$(node -e '
    const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    // a file that fails to load has no tests: count it as one failure
    const broken = (r.testResults || []).filter((f) => f.status === "failed" && (f.assertionResults || []).length === 0).length;
    console.log(r.numPassedTests, r.numFailedTests + broken);
  ' "$report" 2>/dev/null)
  rm -f "$report"
  if [ -z "$counts" ]; then
    echo "suite-result: 0 1"
    return 0
  fi
  set -- $counts
  failed=$2
  [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ] && failed=1
  echo "suite-result: $1 $failed"
}
