#!/usr/bin/env bash
# Sets up, builds and runs every test: the format check, the normal build, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, and a bounded libFuzzer run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== format (.clang-format)"
# Every C++ file as clang-format would write it; the first difference fails the run.
find src tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z |
  xargs -0 clang-format --dry-run -Werror

echo "== build (release with debug info)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"

echo "== build (address and undefined-behaviour sanitizers)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMRBY_SANITIZE=ON -DMRBY_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"

echo "== build (fuzz targets)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMRBY_FUZZ=ON \
  -DMRBY_SANITIZE=ON -DMRBY_GUI=OFF -DMRBY_TESTS=OFF -DMRBY_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Qt keeps a few process-wide allocations alive on purpose.
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0

echo "== fuzz"
fuzz_seconds=${FUZZ_SECONDS:-60}
targets=()
for t in build-fuzz/fuzz/fuzz_*; do
  [ -f "$t" ] && [ -x "$t" ] && targets+=("$t")
done
if [ ${#targets[@]} -gt 0 ]; then
  per=$(( fuzz_seconds / ${#targets[@]} ))
  [ "$per" -lt 5 ] && per=5
  for t in "${targets[@]}"; do
    name=$(basename "$t")
    corpus=$(mktemp -d)
    [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$corpus/"
    echo "-- $name for ${per}s"
    "$t" -max_total_time="$per" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$corpus" \
      2>"$corpus.log" || { tail -60 "$corpus.log"; echo "fuzz target $name failed"; exit 1; }
    grep -E '^(stat::number_of_executed_units|Done)' "$corpus.log" || true
    rm -rf "$corpus" "$corpus.log"
  done
fi

echo "== build (thread sanitizer, the CardDAV client's tests)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMRBY_TSAN=ON -DMRBY_GUI=OFF \
  -DMRBY_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target test_carddav

echo "== the CardDAV client's tests under the thread sanitizer"
# All of them, against Radicale and the scripted servers, except the tests that run the command-line
# tools as programs of their own (they are left to the other builds).
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp" \
  build-tsan/tests/test_carddav --gtest_filter='-DavTool*:VCardTool*'

echo "== tests under sanitizers"
(cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 600)

echo "== tests"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)
