#!/usr/bin/env bash
# vCard throughput and memory: parses and regenerates the same generated cards with our mrby-vcard
# and with KDE KContacts in the same run, and prints both and their ratios. Then times mrby-vcard on
# single cards with a huge PHOTO value and a huge NOTE line, at two sizes each, to show that the time
# grows linearly with the size.
#
#   bash bench/run-vcard.sh            (CARDS=100000, BUILD_DIR=build, JOBS=2 may be set)
#
# Sizes are in MB of 1,048,576 bytes; peak memory is the peak resident set size.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# What only this benchmark needs; the build itself needs scripts/install-deps.sh.
source "$root/scripts/need-packages.sh"
need_packages time gawk python3 libkf5contacts-dev
build=${BUILD_DIR:-$root/build}
cards=${CARDS:-100000}
jobs=${JOBS:-2}
data=$build/bench-data
mkdir -p "$data"

for tool in python3 cmake /usr/bin/time awk; do
  command -v "$tool" >/dev/null || { echo "run-vcard: $tool is missing" >&2; exit 1; }
done

generate() { # kind amount file
  if [ ! -s "$3" ]; then
    echo "generating $3" >&2
    python3 "$root/bench/gen_cards.py" "$1" "$2" "$3.part"
    mv "$3.part" "$3"
  fi
}

# Runs a command with its output thrown away; sets secs and kb, or fails with the command's message.
measure() { # name command...
  local name=$1; shift
  local tf err
  tf=$(mktemp) err=$(mktemp)
  if ! /usr/bin/time -f '%e %M' -o "$tf" "$@" >/dev/null 2>"$err"; then
    echo "run-vcard: $name failed:" >&2
    tail -5 "$err" >&2
    cat "$tf" >&2
    rm -f "$tf" "$err"
    return 1
  fi
  read -r secs kb < <(tail -1 "$tf")
  stderr_text=$(cat "$err")
  rm -f "$tf" "$err"
}

file=$data/cards-$cards.vcf
generate cards "$cards" "$file"
bytes=$(stat -c %s "$file")

echo "== building the KContacts peer" >&2
quiet() { # runs a build step, showing its output only when it fails
  local log
  log=$(mktemp)
  "$@" >"$log" 2>&1 || { cat "$log" >&2; rm -f "$log"; exit 1; }
  rm -f "$log"
}
quiet cmake -S "$root/bench/kcontacts-peer" -B "$build/kcontacts-peer" -G Ninja -DCMAKE_BUILD_TYPE=Release
quiet cmake --build "$build/kcontacts-peer" -j "$jobs"
peer=$build/kcontacts-peer/kcontacts-peer

ours=""
if [ -f "$root/src/app/mrby-vcard.cpp" ]; then
  echo "== building mrby-vcard" >&2
  [ -f "$build/CMakeCache.txt" ] || quiet cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
  quiet cmake --build "$build" --target mrby-vcard -j "$jobs"
  ours=$build/src/app/mrby-vcard
fi

row() { # name secs kb
  awk -v n="$1" -v s="$2" -v kb="$3" -v c="$cards" -v b="$bytes" 'BEGIN {
    if (s <= 0) s = 0.01
    printf "%-12s %9.2f %11.0f %9.1f %13.1f\n", n, s, c / s, b / 1048576 / s, kb / 1024 }'
}

printf '\nvCard parse + generate: %d cards, %.1f MB (%s)\n' "$cards" "$(awk -v b="$bytes" 'BEGIN{print b/1048576}')" "$file"
printf '%-12s %9s %11s %9s %13s\n' "" seconds cards/s MB/s "peak RSS MB"

measure KContacts "$peer" "$file"
peer_secs=$secs peer_kb=$kb
row KContacts "$peer_secs" "$peer_kb"
echo "  (${stderr_text##*kcontacts-peer: })" | head -1

if [ -z "$ours" ]; then
  echo
  echo "run-vcard: mrby-vcard is not available yet (src/app/mrby-vcard.cpp does not exist); only the peer was measured." >&2
  exit 3
fi

measure mrby-vcard "$ours" regen "$file"
our_secs=$secs our_kb=$kb
row mrby-vcard "$our_secs" "$our_kb"
awk -v o="$our_secs" -v p="$peer_secs" -v ok="$our_kb" -v pk="$peer_kb" 'BEGIN {
  if (o <= 0) o = 0.01
  printf "throughput ratio (mrby-vcard / KContacts): %.2fx   (target at least 5x, goal 10x)\n", p / o
  printf "peak memory ratio (mrby-vcard / KContacts): %.3f   (mrby-vcard %.1f MB, goal under 50 MB)\n", ok / pk, ok / 1024 }'

echo
echo "Single cards with one huge value (mrby-vcard regen; linear growth gives a ratio near 2, quadratic near 4):"
printf '%-22s %9s %13s\n' "" seconds "peak RSS MB"
for kind in photo note; do
  if [ "$kind" = photo ]; then sizes=(25 50); else sizes=(50 100); fi
  prev=""
  for mb in "${sizes[@]}"; do
    big=$data/$kind-$mb.vcf
    generate "$kind" "$mb" "$big"
    measure "mrby-vcard ($kind $mb MB)" "$ours" regen "$big"
    label=$(printf '%s %s MB' "$(echo "$kind" | tr a-z A-Z)" "$mb")
    if [ -n "$prev" ]; then
      awk -v l="$label" -v s="$secs" -v kb="$kb" -v p="$prev" 'BEGIN {
        printf "%-22s %9.2f %13.1f   time ratio to half the size: %.2f\n", l, s, kb / 1024, s / (p > 0 ? p : 0.01) }'
    else
      awk -v l="$label" -v s="$secs" -v kb="$kb" 'BEGIN { printf "%-22s %9.2f %13.1f\n", l, s, kb / 1024 }'
    fi
    prev=$secs
  done
done
