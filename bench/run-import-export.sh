#!/usr/bin/env bash
# Import and export through "Mrby -x", side by side with the contact store's own floor: the import of
# one file of 10,000 contacts against "mrby-store import" of the same contacts already split, and the
# export (one file per contact, and all in one file) against saving the same items one by one. Prints
# contacts/s, the ratios (targets: at most 1.5x each) and the peak memory at a quarter of the
# contacts and at all of them.
#
#   bash bench/run-import-export.sh     (CARDS=10000, BUILD_DIR=build, JOBS=2 may be set)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# What only this benchmark needs; the build itself needs scripts/install-deps.sh.
source "$root/scripts/need-packages.sh"
need_packages python3
build=${BUILD_DIR:-$root/build}
cards=${CARDS:-10000}
small=$(( cards / 4 ))
jobs=${JOBS:-2}
data=$build/bench-data
mkdir -p "$data"

for tool in python3 cmake; do
  command -v "$tool" >/dev/null || { echo "run-import-export: $tool is missing" >&2; exit 1; }
done

for n in "$cards" "$small"; do
  file=$data/cards-$n.vcf
  if [ ! -s "$file" ]; then
    echo "generating $file" >&2
    python3 "$root/bench/gen_cards.py" cards "$n" "$file.part"
    mv "$file.part" "$file"
  fi
done

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
echo "== building import_export_bench Mrby mrby-store" >&2
cmake --build "$build" --target import_export_bench Mrby mrby-store -j "$jobs" >/dev/null

"$build/bench/import_export_bench" --cards "$data/cards-$cards.vcf" --small-cards "$data/cards-$small.vcf" \
  --mrby "$build/src/app/Mrby" --store-tool "$build/src/app/mrby-store" --work "$data"
