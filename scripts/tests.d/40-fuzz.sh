#!/usr/bin/env bash
# Short bounded fuzz run of the frame parser (rules reader, extraction): 20 s per target.
cd "$(dirname "$0")/../.."
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not installed"
  echo "suite-result: 0 1"
  exit 0
fi
bash fuzz/run.sh "${FUZZ_SECONDS:-20}" build/fuzz
