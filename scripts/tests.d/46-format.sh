#!/usr/bin/env bash
# Layout check: the front end's sources (prettier, .prettierrc.json) and the C++ sources
# (clang-format, .clang-format) are as their formatter writes them. Each file as written passes,
# each other file fails and is named. `cd web && npm run format` and
# `clang-format -i <files>` rewrite them.
cd "$(dirname "$0")/../.." || { echo "suite-result: 0 1"; exit 0; }
if [ ! -x web/node_modules/.bin/prettier ] || ! command -v clang-format >/dev/null; then
  echo "format: prettier or clang-format missing (run scripts/setup.sh)"
  echo "suite-result: 0 1"
  exit 0
fi
mapfile -t web_files < <(git ls-files 'web/*.ts' 'web/*.tsx' 'web/*.js' 'web/*.mjs' 'e2e/*.ts' 'bench/web/*.ts' 'bench/web/*.tsx' 'bench/web/*.mjs')
mapfile -t cpp_files < <(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'bench/*.hpp' \
  'fuzz/*.cpp' 'fuzz/*.hpp' 'configuration/*.cpp' 'configuration/*.hpp' 'cmake/*.cpp')
bad=()
# prettier names the files it would change, relative to web/
while IFS= read -r f; do
  case "$f" in
    "") ;;
    ../*) bad+=("${f#../}") ;;
    *) bad+=("web/$f") ;;
  esac
done < <(cd web && npx prettier --list-different "${web_files[@]/#/../}" 2>/dev/null)
# clang-format reports each place it would change as "<file>:<line>:<col>: error: …"
while IFS= read -r f; do
  [ -n "$f" ] && bad+=("$f")
done < <(clang-format --dry-run --Werror "${cpp_files[@]}" 2>&1 | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error:.*/\1/p' | sort -u)
total=$((${#web_files[@]} + ${#cpp_files[@]}))
for f in "${bad[@]}"; do echo "format: not as its formatter writes it: $f"; done
echo "format: $((total - ${#bad[@]})) of $total files as their formatter writes them"
echo "suite-result: $((total - ${#bad[@]})) ${#bad[@]}"
