#!/usr/bin/env bash
# The transfers between the store and a CardDAV server: 1,000 generated contacts from the store to a
# Radicale started on 127.0.0.1 and back, side by side with their floors in the same run. Prints
# contacts/s both ways and the ratios (targets: the transfer to the server at most 1.3x storing the
# same cards with Store alone; the transfer from the server at most 1.5x the import of the same cards
# from a file).
#
#   bash bench/run-cloud.sh       (CARDS=1000, ROUNDS=3, BUILD_DIR=build, JOBS=2 may be set)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cards=${CARDS:-1000}
rounds=${ROUNDS:-3}
jobs=${JOBS:-2}
data=$build/bench-data
mkdir -p "$data"

for tool in python3 cmake radicale; do
  command -v "$tool" >/dev/null || { echo "run-cloud: $tool is missing (bash scripts/install-deps.sh installs it)" >&2; exit 1; }
done

file=$data/cards-$cards.vcf
if [ ! -s "$file" ]; then
  echo "generating $file" >&2
  python3 "$root/bench/gen_cards.py" cards "$cards" "$file.part"
  mv "$file.part" "$file"
fi

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
echo "== building cloud_bench" >&2
cmake --build "$build" --target cloud_bench -j "$jobs" >/dev/null

source "$root/bench/radicale.sh"
work=$(mktemp -d)
cleanup() {
  stop_radicale
  rm -rf "$work"
}
trap cleanup EXIT
start_radicale "$work/collections" "$work"

mkdir -p "$work/bench"
MRBY_PASSWORD=$radicale_password "$build/bench/cloud_bench" --url "$radicale_url" --user "$radicale_user" \
  --cards "$file" --work "$work/bench" --rounds "$rounds"
