#!/usr/bin/env bash
# Sets up, builds and starts the program with the demo source running.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec build/velkor-rezu --demo "$@"
