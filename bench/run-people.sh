#!/usr/bin/env bash
# The Google transfers through the People API against a scripted People API on loopback: requests for
# an export of 1,000 contacts into a group and an import of a 10,000-contact group (targets: at most 10
# and 60), and the client's own import time against "Mrby -x 0" of the same contacts from a vCard file
# in the same run (target: at most 1.5x).
#
#   bash bench/run-people.sh     (CONTACTS=10000, BUILD_DIR=build, JOBS=2 may be set)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
contacts=${CONTACTS:-10000}
jobs=${JOBS:-2}

command -v cmake >/dev/null || { echo "run-people: cmake is missing (bash scripts/install-deps.sh installs it)" >&2; exit 1; }
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
echo "== building people_bench Mrby" >&2
cmake --build "$build" --target people_bench Mrby -j "$jobs" >/dev/null
mkdir -p "$build/bench-data"
"$build/bench/people_bench" --mrby "$build/src/app/Mrby" --contacts "$contacts" --work "$build/bench-data"
