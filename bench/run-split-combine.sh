#!/usr/bin/env bash
# Split and combine against the plain tools, in the same run:
#   split   of one file of CARDS realistic cards   vs  an awk script doing the same split
#   combine of the CARDS files the split wrote     vs  find ... -print0 | sort -z | xargs -0 cat
# Each is run REPEAT times, alternating with its peer, into fresh folders; the best time counts.
# Then a single card of MEMORY_MB megabytes, all of it one NOTE line, is split and combined to show
# the peak memory with a big input (a line that long is the hardest case for a line-based tool).
#
#   bash bench/run-split-combine.sh   (CARDS=100000, REPEAT=2, MEMORY_MB=1024, BUILD_DIR=build, JOBS=2)
#
# Targets: split at most the awk time (goal: half), combine at most 1.3x the cat time, peak memory
# under 30 MB for a 1 GB input.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# What only this benchmark needs; the build itself needs scripts/install-deps.sh.
source "$root/scripts/need-packages.sh"
need_packages time gawk python3
build=${BUILD_DIR:-$root/build}
cards=${CARDS:-100000}
repeat=${REPEAT:-2}
memory_mb=${MEMORY_MB:-1024}
jobs=${JOBS:-2}
data=$build/bench-data
work=$data/split-combine
mkdir -p "$data"

for tool in python3 cmake /usr/bin/time awk find sort xargs; do
  command -v "$tool" >/dev/null || { echo "run-split-combine: $tool is missing" >&2; exit 1; }
done

generate() { # kind amount file
  if [ ! -s "$3" ]; then
    echo "generating $3" >&2
    python3 "$root/bench/gen_cards.py" "$1" "$2" "$3.part"
    mv "$3.part" "$3"
  fi
}

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
echo "== building split_combine_bench" >&2
cmake --build "$build" --target split_combine_bench -j "$jobs" >/dev/null
ours=$build/bench/split_combine_bench

# The same split in awk: a new file at every line that starts with BEGIN: (any case), the file closed
# after an END: line, empty lines and lines outside a card dropped, CR LF line ends.
awk_split='
BEGIN { RS = "\r\n|\r|\n"; open = 0; n = 0 }
toupper(substr($0, 1, 6)) == "BEGIN:" {
  n++; if (open) close(out); out = dir "/" base "." n ".vcf"; printf "%s\r\n", $0 > out; open = 1; next }
toupper(substr($0, 1, 4)) == "END:" { if (open) { printf "%s\r\n", $0 > out; close(out); open = 0 }; next }
open && $0 != "" { printf "%s\r\n", $0 > out }'

secs=0 kb=0
measure() { # name command...
  local name=$1; shift
  local tf err
  tf=$(mktemp) err=$(mktemp)
  if ! /usr/bin/time -f '%e %M' -o "$tf" "$@" >/dev/null 2>"$err"; then
    echo "run-split-combine: $name failed:" >&2
    tail -5 "$err" >&2
    rm -f "$tf" "$err"
    exit 1
  fi
  read -r secs kb < <(tail -1 "$tf")
  rm -f "$tf" "$err"
}

best() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
fresh() { rm -rf "$1"; mkdir -p "$1"; }

file=$data/cards-$cards.vcf
generate cards "$cards" "$file"
bytes=$(stat -c %s "$file")
base=$(basename "$file")
cat "$file" >/dev/null # same cache state for both

split_ours="" split_awk="" split_ours_kb=0 split_awk_kb=0
for ((i = 1; i <= repeat; i++)); do
  fresh "$work/awk"
  measure "awk split" awk -v dir="$work/awk" -v base="$base" "$awk_split" "$file"
  split_awk=$(best "$secs" "$split_awk"); split_awk_kb=$kb
  fresh "$work/ours"
  measure "split" "$ours" split "$file" "$work/ours"
  split_ours=$(best "$secs" "$split_ours"); split_ours_kb=$kb
done
written=$(find "$work/ours" -maxdepth 1 -name '*.vcf' | wc -l)
awk_written=$(find "$work/awk" -maxdepth 1 -name '*.vcf' | wc -l)
rm -rf "$work/awk"

combine_ours="" combine_cat="" combine_ours_kb=0 combine_cat_kb=0
for ((i = 1; i <= repeat; i++)); do
  rm -f "$work/all-cat.vcf" "$work/all-ours.vcf"
  measure "cat combine" bash -c 'find "$1" -maxdepth 1 -name "*.vcf" -print0 | sort -z | xargs -0 cat > "$2"' _ \
    "$work/ours" "$work/all-cat.vcf"
  combine_cat=$(best "$secs" "$combine_cat"); combine_cat_kb=$kb
  measure "combine" "$ours" combine "$work/ours" "$work/all-ours.vcf"
  combine_ours=$(best "$secs" "$combine_ours"); combine_ours_kb=$kb
done
combined_bytes=$(stat -c %s "$work/all-ours.vcf")

printf '\nSplit and combine: %d cards, %.1f MB (%s), best of %d runs\n' "$cards" \
  "$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')" "$file" "$repeat"
printf '%-34s %9s %13s %8s\n' "" seconds "peak RSS MB" files
row() { awk -v n="$1" -v s="$2" -v kb="$3" -v f="$4" 'BEGIN { printf "%-34s %9.2f %13.1f %8s\n", n, s, kb / 1024, f }'; }
row "split (awk)" "$split_awk" "$split_awk_kb" "$awk_written"
row "split (ours)" "$split_ours" "$split_ours_kb" "$written"
row "combine (find | sort | xargs cat)" "$combine_cat" "$combine_cat_kb" 1
row "combine (ours)" "$combine_ours" "$combine_ours_kb" 1
awk -v o="$split_ours" -v p="$split_awk" 'BEGIN { if (p <= 0) p = 0.01
  printf "split time ratio (ours / awk): %.2f   (target at most 1.0, goal 0.5)\n", o / p }'
awk -v o="$combine_ours" -v p="$combine_cat" 'BEGIN { if (p <= 0) p = 0.01
  printf "combine time ratio (ours / cat): %.2f   (target at most 1.3)\n", o / p }'
echo "combined file: $combined_bytes bytes"
rm -rf "$work/ours" "$work/all-cat.vcf" "$work/all-ours.vcf"

if [ "$memory_mb" -gt 0 ]; then
  big=$data/note-$memory_mb.vcf
  generate note "$memory_mb" "$big"
  fresh "$work/big"
  measure "split (big)" "$ours" split "$big" "$work/big"
  split_secs=$secs split_kb=$kb
  measure "combine (big)" "$ours" combine "$work/big" "$work/big-all.vcf"
  combine_secs=$secs combine_kb=$kb
  printf '\nOne card of %d MB (a single NOTE line)\n' "$memory_mb"
  printf '%-34s %9s %13s\n' "" seconds "peak RSS MB"
  awk -v s="$split_secs" -v kb="$split_kb" 'BEGIN { printf "%-34s %9.2f %13.1f\n", "split (ours)", s, kb / 1024 }'
  awk -v s="$combine_secs" -v kb="$combine_kb" 'BEGIN { printf "%-34s %9.2f %13.1f\n", "combine (ours)", s, kb / 1024 }'
  awk -v a="$split_kb" -v b="$combine_kb" 'BEGIN { m = a > b ? a : b
    printf "peak memory: %.1f MB   (target under 30 MB)\n", m / 1024 }'
  rm -rf "$work/big" "$work/big-all.vcf"
fi
