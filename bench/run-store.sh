#!/usr/bin/env bash
# Contact store throughput: imports 10,000 generated single-contact vCards into a store and saves them
# all as vCards again, runs "mrby-vcard regen" on the same cards in the same run and prints the ratio
# (target: the import takes at most 3x the regen time), and times Restrict over 100,000 items.
#
#   bash bench/run-store.sh        (CARDS=10000, RESTRICT_ITEMS=100000, BUILD_DIR=build, JOBS=2 may be set)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# What only this benchmark needs; the build itself needs scripts/install-deps.sh.
source "$root/scripts/need-packages.sh"
need_packages python3
build=${BUILD_DIR:-$root/build}
cards=${CARDS:-10000}
restrict_items=${RESTRICT_ITEMS:-100000}
jobs=${JOBS:-2}
data=$build/bench-data
mkdir -p "$data"

for tool in python3 cmake; do
  command -v "$tool" >/dev/null || { echo "run-store: $tool is missing" >&2; exit 1; }
done

file=$data/cards-$cards.vcf
if [ ! -s "$file" ]; then
  echo "generating $file" >&2
  python3 "$root/bench/gen_cards.py" cards "$cards" "$file.part"
  mv "$file.part" "$file"
fi

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=(store_bench)
regen=()
if [ -f "$root/src/app/mrby-vcard.cpp" ]; then
  targets+=(mrby-vcard)
  regen=(--regen "$build/src/app/mrby-vcard")
else
  echo "run-store: mrby-vcard does not exist yet; the import is measured without its peer" >&2
fi
echo "== building ${targets[*]}" >&2
cmake --build "$build" --target "${targets[@]}" -j "$jobs" >/dev/null

"$build/bench/store_bench" --cards "$file" --restrict-items "$restrict_items" --work "$data" "${regen[@]}"
