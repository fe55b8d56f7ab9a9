#!/usr/bin/env bash
# Lists the tests that skipped, each with the reason it gave, from the output of GoogleTest
# programs: ctest's full log (Testing/Temporary/LastTest.log) or the programs' own logs. ctest
# itself prints only "Skipped". Usage: skipped_tests.sh <log>...
set -euo pipefail
awk '
  / Skipped$/ { inskip = 1; reason = ""; next }
  inskip && /^\[  SKIPPED \] [^ ]+ \(/ {
    if (!seen[$4]++) lines[++n] = "  " $4 ": " (reason == "" ? "(no reason given)" : reason)
    inskip = 0
    next
  }
  inskip { reason = reason (reason == "" ? "" : " ") $0 }
  END {
    if (n == 0) exit
    print "Skipped tests, with their reasons:"
    for (i = 1; i <= n; ++i) print lines[i]
  }
' "$@"
