#!/usr/bin/env bash
# Layout check: the front end's sources (prettier, .prettierrc.json) and the C++ sources
# (clang-format, .clang-format) are as their formatter writes them, files not yet added to git
# included. A file that differs, or that a formatter cannot read, is named; the formatters'
# own messages are shown. The whole check is one result, the file counts in its own output.
# `cd web && npm run format` and `clang-format -i <files>` rewrite them.
cd "$(dirname "$0")/../.." || { echo "suite-result: 0 1"; exit 0; }
if [ ! -x web/node_modules/.bin/prettier ] || ! command -v clang-format >/dev/null; then
  echo "format: prettier or clang-format missing (run scripts/setup.sh)"
  echo "suite-result: 0 1"
  exit 0
fi
# the tracked files and the new ones git does not ignore, as they are on disk now
sources() {
  git ls-files --cached --others --exclude-standard -- "$@" | sort -u | while IFS= read -r f; do
    [ -f "$f" ] && printf '%s\n' "$f"
  done
}
mapfile -t web_files < <(sources 'web/*.ts' 'web/*.tsx' 'web/*.js' 'web/*.mjs' 'e2e/*.ts' 'bench/web/*.ts' 'bench/web/*.tsx' 'bench/web/*.mjs')
mapfile -t cpp_files < <(sources 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'bench/*.hpp' \
  'fuzz/*.cpp' 'fuzz/*.hpp' 'configuration/*.cpp' 'configuration/*.hpp' 'cmake/*.cpp')
bad=()
failed=0
# prettier names the files it would change (relative to web/) on stdout, and the files it
# cannot parse as "[error] <file>: <message>" on stderr; its status is 0 (all formatted),
# 1 (some differ) or 2 (some could not be read)
out=$(mktemp)
err=$(mktemp)
(cd web && npx prettier --list-different "${web_files[@]/#/../}" >"$out" 2>"$err")
prc=$?
# the files named, relative to web/: those that differ, then those it could not read
unreadable=$(sed -n 's/^\[error\] \([^ >|][^:]*\): .*/\1/p' "$err" | sort -u)
while IFS= read -r f; do
  case "$f" in
    "") ;;
    ../*) bad+=("${f#../}") ;;
    *) bad+=("web/$f") ;;
  esac
done < <(cat "$out"; printf '%s\n' "$unreadable")
cat "$err" >&2
if [ "$prc" -ne 0 ] && [ "$prc" -ne 1 ] && [ -z "$unreadable" ]; then
  echo "format: prettier exited with status $prc"
  failed=1
fi
rm -f "$out" "$err"
# clang-format reports each place it would change as "<file>:<line>:<col>: error: …"; any
# other failure (a file it cannot open) ends with a non-zero status and its message
out=$(mktemp)
clang-format --dry-run --Werror "${cpp_files[@]}" >"$out" 2>&1
crc=$?
cpp_bad=$(sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error:.*/\1/p' "$out" | sort -u)
while IFS= read -r f; do
  [ -n "$f" ] && bad+=("$f")
done <<<"$cpp_bad"
if [ "$crc" -ne 0 ] && [ -z "$cpp_bad" ]; then
  cat "$out" >&2
  echo "format: clang-format exited with status $crc"
  failed=1
fi
rm -f "$out"
total=$((${#web_files[@]} + ${#cpp_files[@]}))
for f in "${bad[@]}"; do echo "format: not as its formatter writes it: $f"; done
echo "format: $((total - ${#bad[@]})) of $total files as their formatter writes them"
[ "${#bad[@]}" -ne 0 ] && failed=1
echo "suite-result: $((1 - failed)) $failed"
