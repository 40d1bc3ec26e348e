#!/usr/bin/env bash
# Builds the native suites with sanitizers, each kind in a build directory of its own, and runs them:
#   address  AddressSanitizer + UndefinedBehaviorSanitizer, every suite (build-asan/)
#   thread   ThreadSanitizer, the suites that run threads of their own (build-tsan/)
# Usage: scripts/sanitize.sh [address|thread|all] [ctest -R regex]   (default: all, every test)
# JOBS (default 4) sets build and ctest parallelism. Prints "suite-result: PASSED FAILED" last.
set -uo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
filter=${2:-}
jobs=${JOBS:-4}

# The system suites run the real executable, which embeds the built front end.
if [ ! -f web/dist/index.html ] && [ -f web/package.json ]; then
  (cd web && npm run --silent build) || { echo "sanitize: front end build failed"; echo "suite-result: 0 1"; exit 0; }
fi

passed=0
failed=0
# run_kind DIR SANITIZERS SUITES [EXCLUDE]: builds the suites' executables (and the program) in DIR,
# runs their tests but those matching EXCLUDE.
run_kind() {
  local dir=$1 sanitize=$2 suites=$3 exclude=${4:-}
  if ! cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKOR_SANITIZE="$sanitize" \
      -DVELKOR_BENCH=OFF >/dev/null; then
    echo "sanitize: configuring $dir failed"
    failed=$((failed + 1))
    return
  fi
  local targets=(velkor-rezu)
  for s in $suites; do targets+=("${s}_tests"); done
  if ! cmake --build "$dir" -j "$jobs" --target "${targets[@]}"; then
    echo "sanitize: building $dir failed"
    failed=$((failed + 1))
    return
  fi
  local out summary f t
  out=$(mktemp)
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 -L "^(${suites// /|})\$" \
    ${filter:+-R "$filter"} ${exclude:+-E "$exclude"} 2>&1 | tee "$out"
  summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$out" | tail -n 1)
  rm -f "$out"
  if [ -z "$summary" ]; then
    echo "sanitize: no ctest summary from $dir"
    failed=$((failed + 1))
    return
  fi
  f=$(echo "$summary" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
  t=$(echo "$summary" | sed -E 's/.* tests failed out of ([0-9]+).*/\1/')
  passed=$((passed + t - f))
  failed=$((failed + f))
}

all_suites=$(for d in tests/*/; do n=$(basename "$d"); ls "$d"*_test.cpp >/dev/null 2>&1 && echo "$n"; done | xargs)
# Not under a sanitizer: they measure the program's resident memory (shadow memory, redzones and
# the freed memory AddressSanitizer keeps in quarantine count there) or run it under an
# address-space limit (which the shadow does not fit into).
not_sanitized='^(ShellExecutableLimits\.(LargeByteArraysCostLittleMoreThanTheirText|CallThatRunsOutOfMemoryIsAnsweredAndTheProgramGoesOn|LargeMessagesThatFindNoMemoryAreAnsweredOnTheirConnections|PagesThatDoNotReadShareOneAnswerBudgetAndEachCallIsAnswered)|StalledPage\.GoingOnCallingHoldsNoMoreThanTheOutbox)$'
threaded_suites="shell net serial pipeline ai system busevt"

if [ "$what" = address ] || [ "$what" = all ]; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_kind build-asan address,undefined "$all_suites" "$not_sanitized"
fi
if [ "$what" = thread ] || [ "$what" = all ]; then
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp" \
    run_kind build-tsan thread "$threaded_suites" "$not_sanitized"
fi
echo "suite-result: $passed $failed"
