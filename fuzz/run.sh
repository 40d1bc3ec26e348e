#!/usr/bin/env bash
# Builds the parser's fuzz targets with clang (libFuzzer + ASan + UBSan) and runs each one for
# a bounded time. Usage: fuzz/run.sh [seconds per target, default 20] [build dir]
# Prints "suite-result: PASSED FAILED" last (one count per target).
set -uo pipefail
cd "$(dirname "$0")/.."
secs="${1:-20}"
out="${2:-build-fuzz}"
mkdir -p "$out"
CXX="${CXX_FUZZ:-clang++}"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -ffp-contract=off -Isrc -I.)
sources=(src/parser/rules.cpp src/parser/checksum.cpp src/parser/decode.cpp src/parser/engine*.cpp
         src/busevt/frame_json.cpp src/lib/json_text.cpp src/lib/json_read.cpp src/lib/utf8.cpp)
passed=0
failed=0
# the shared sources once, four compilers at a time; each target then only compiles its own file
objs=()
for src in "${sources[@]}"; do objs+=("$out/$(basename "$src" .cpp).o"); done
built=1
printf '%s\n' "${sources[@]}" | xargs -P 4 -I{} sh -c 'cxx="$0"; dir="$1"; shift; "$cxx" "$@" -c "{}" -o "$dir/$(basename "{}" .cpp).o"' \
  "$CXX" "$out" "${flags[@]}" || built=0
# Each target builds, runs and reports on its own, the two side by side; results in order.
fuzz_target() {
  local target="$1" bin="$out/${1}_fuzz" work="$out/corpus-$1"
  if [ "$built" -ne 1 ] || ! "$CXX" "${flags[@]}" "fuzz/${target}_fuzz.cpp" "${objs[@]}" -o "$bin"; then
    echo "fuzz: building $target failed"
    return 1
  fi
  mkdir -p "$work" "$out/artifacts-$target"
  if "$bin" -max_total_time="$secs" -max_len=1024 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$out/artifacts-$target/" "$work" "fuzz/corpus/$target" 2>"$out/$target.log"; then
    echo "fuzz: $target ran ${secs}s without a finding ($(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$out/$target.log" | grep -Eo '[0-9]+$') runs)"
  else
    echo "fuzz: $target found a problem; see $out/$target.log and $out/artifacts-$target/"
    tail -n 40 "$out/$target.log"
    return 1
  fi
}
targets=(rules_reader extract)
pids=()
for target in "${targets[@]}"; do
  fuzz_target "$target" >"$out/$target.report" 2>&1 &
  pids+=($!)
done
for i in "${!targets[@]}"; do
  if wait "${pids[$i]}"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  cat "$out/${targets[$i]}.report"
done
echo "suite-result: $passed $failed"
