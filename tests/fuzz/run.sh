#!/usr/bin/env bash
# Builds the fuzz targets with clang in build/fuzz and runs each for a while on a copy of its seed
# corpus; lists every crash file and exits non-zero when any target found one.
#
# Usage: tests/fuzz/run.sh [seconds-per-target]   (default 60)
# TWINLYST_FUZZ_BUILD names another build directory.
set -u

seconds=${1:-60}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TWINLYST_FUZZ_BUILD:-$root/build/fuzz}
targets=(size_value text_block list_lines paths wildcard)

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DTWINLYST_FUZZ=ON \
  -DTWINLYST_TESTS=OFF >/dev/null || exit 2
cmake --build "$build" -j"$(nproc)" --target fuzz_all >/dev/null || exit 2

# The runs work on copies, so the seed corpus in the repository stays as it is.
work=$build/fuzz-run
rm -rf "$work"
failed=0
for target in "${targets[@]}"; do
  corpus=$work/$target/corpus
  crashes=$work/$target/crashes
  log=$work/$target/log.txt
  mkdir -p "$corpus" "$crashes"
  cp -R "$root/tests/fuzz/corpus/$target/." "$corpus/"
  "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$crashes/" -print_final_stats=1 "$corpus" >"$log" 2>&1
  status=$?
  found=$(find "$crashes" -type f | sort)
  if [ $status -ne 0 ] || [ -n "$found" ]; then
    failed=1
    echo "fuzz_$target: FAILED (status $status)"
    [ -n "$found" ] && echo "$found" | sed 's/^/  crash file: /'
    grep -E '^(==[0-9]+==|SUMMARY|.*: .*runtime error|[a-z ]+ ".*":)' "$log" | head -20 | sed 's/^/  /'
    echo "  log: $log"
  else
    runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$')
    echo "fuzz_$target: ok (${runs:-?} runs in ${seconds} s)"
  fi
done
exit $failed
