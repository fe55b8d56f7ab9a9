#!/usr/bin/env bash
# Runs one whole run of Twinlyst under Valgrind's memcheck: a small tree with twins in
# subdirectories, masks from the command line and from a list file, the report to a file. Fails
# on any invalid read or write, any use of uninitialised memory and any block definitely lost.
# The program ends with _exit, so what it leaves to the process end (the file list object, the
# texts, the digest context) shows as "still reachable" and is not an error.
#
# Usage: tests/valgrind/memcheck.sh [twinlyst-executable]
# Without an argument it builds a release executable without sanitizers (memcheck and
# AddressSanitizer cannot run together) in $TWINLYST_MEMCHECK_BUILD, by default build/memcheck.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

if [ $# -ge 1 ]; then
  exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")  # the run changes directory
else
  # shellcheck disable=SC2034  # read by the functions of tools/setup.sh
  TWINLYST_TOP=$top
  # shellcheck source=tools/setup.sh
  . "$top/tools/setup.sh"
  twinlyst_need_packages valgrind
  build=${TWINLYST_MEMCHECK_BUILD:-$top/build/memcheck}
  twinlyst_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWINLYST_SANITIZE=OFF \
    -DTWINLYST_TESTS=OFF
  exe=$build/twinlyst
fi
[ -x "$exe" ] || { echo "memcheck: no executable at $exe" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "memcheck: valgrind is not installed" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/twinlyst-memcheck-XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir -p "$tree/a/deeper" "$tree/b"
printf 'twin' >"$tree/a/one"
printf 'twin' >"$tree/b/one"
head -c 5000 /dev/zero | tr '\0' 'x' >"$tree/a/deeper/long"  # several blocks of 1024 bytes
cp "$tree/a/deeper/long" "$tree/b/long"
: >"$tree/a/empty"
: >"$tree/b/Empty"
printf 'alone' >"$tree/b/unique"
printf 'a\\*.*\r\nb\\*.*\r\n' >"$work/masks.lst"

cd "$tree"
status=0
valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
  --track-origins=yes --log-file="$work/valgrind.log" \
  "$exe" -o../report.txt 'a\*.*' "@$work/masks.lst" >"$work/stdout" || status=$?

if [ "$status" -ne 0 ]; then
  cat "$work/valgrind.log" >&2
  echo "memcheck: exit status $status (99: memcheck found errors)" >&2
  exit 1
fi
# grep's status 2, a log it could not read, is no clean log.
found=0
grep -qE 'Invalid (read|write)|uninitialised|definitely lost: [1-9]' "$work/valgrind.log" || found=$?
if [ "$found" -ne 1 ]; then
  cat "$work/valgrind.log" >&2
  echo "memcheck: errors in the log, or no log (grep status $found)" >&2
  exit 1
fi

# The run itself must have been whole: three groups in walk order, each path once although the
# masks reach the files of a twice.
# shellcheck disable=SC1003,SC2018,SC2019  # a backslash; only ASCII letters are lower-cased
dos=$(printf 'c:%s' "$tree" | tr '/' '\\' | tr 'A-Z' 'a-z')
{
  printf '#1\r\n1) %s\\a\\deeper\\long\r\n2) %s\\b\\long\r\n' "$dos" "$dos"
  printf '#2\r\n1) %s\\a\\empty\r\n2) %s\\b\\empty\r\n' "$dos" "$dos"
  printf '#3\r\n1) %s\\a\\one\r\n2) %s\\b\\one\r\n' "$dos" "$dos"
} >"$work/expected.txt"
if ! cmp -s "$work/report.txt" "$work/expected.txt"; then
  echo "memcheck: the report is not the expected one:" >&2
  diff <(cat -A "$work/expected.txt") <(cat -A "$work/report.txt") >&2 || true
  exit 1
fi
if ! grep -q 'I scanned 10 files' "$work/stdout"; then
  echo "memcheck: the summary line is not the expected one:" >&2
  cat -A "$work/stdout" >&2
  exit 1
fi

# A run that ends by the I/O error stop (the report to a full device) walks the stop's own code:
# its status is the program's, 101, unless memcheck found errors (99).
status=0
valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
  --log-file="$work/valgrind-stop.log" "$exe" -oc:/dev/full 'a\*.*' 'b\*.*' >"$work/stdout" ||
  status=$?
if [ "$status" -ne 101 ] || ! grep -q '^Runtime error 101 at \$' "$work/stdout"; then
  cat "$work/valgrind-stop.log" >&2
  echo "memcheck: the stop run ended with status $status (99: memcheck found errors)" >&2
  exit 1
fi
echo "memcheck: no errors, no definite leaks"
