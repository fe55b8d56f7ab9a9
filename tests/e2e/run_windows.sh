#!/usr/bin/env bash
# Runs the end-to-end test programs of a Linux build against the Windows executable under wine,
# without the cases in linux_only.txt. Usage: run_windows.sh <linux build dir> <windows build dir>
# (the wine environment set up by tools/wine-prefix.sh). A failing program's log is shown whole;
# the tests that skipped are listed with their reasons.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
linux_build=$1
windows_build=$(cd "$2" && pwd)

excluded=$(grep -v -e '^#' -e '^$' "$here/linux_only.txt" | paste -sd: -)
export TWINLYST_TEST_EXE="$windows_build/twinlyst.exe"
export TWINLYST_TEST_PATHS_EXE="$windows_build/twinlyst-paths.exe"
export TWINLYST_TEST_RUNNER
TWINLYST_TEST_RUNNER=$(command -v wine)
# Wine shows the Linux root as drive Z:.
export TWINLYST_TEST_DRIVE=Z

pids=()
logs=()
for program in "$linux_build"/tests/e2e_*_test; do
  log="$windows_build/$(basename "$program").log"
  "$program" --gtest_filter="-$excluded" >"$log" 2>&1 &
  pids+=($!)
  logs+=("$log")
done
failed=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    cat "${logs[$i]}" >&2
    failed=1
  fi
done
"$here/../../tools/skipped_tests.sh" "${logs[@]}"
[ "$failed" -eq 0 ] && echo "End-to-end tests against the Windows executable: all passed."
exit "$failed"
