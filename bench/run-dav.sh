#!/usr/bin/env bash
# The CardDAV client against Radicale on loopback, each figure beside its peer from the same run:
#   - the split of a Depth-1 REPORT of CARDS cards into fetching and reading (target: reading at most
#     10% of fetching), and the reading time per MB at 1x, 2x and 4x that answer (linear in its size);
#   - LoadAllContacts of CARDS cards vs the same REPORT sent by curl, the best of three each (target: at
#     most 1.3x), and its peak memory (target: under 100 MB); then the time and memory of finding the
#     group cards, of using every loaded contact, and of a walk that compacts each contact after use;
#   - the threaded MultiGet of every href, 4 workers of 100, vs the same batches sent by curl 4 at a
#     time, the best of three each (target: at most 1.3x);
#   - BatchStore of STORE_CARDS new cards with 4 workers vs the same PUTs sent by curl 4 at a time
#     (target: at most 1.2x), and its speed-up over 1 worker;
#   - "mrby-dav pull" vs vdirsyncer's first sync of the same book (target: at least 10x faster).
# Every figure is taken ROUNDS times (the machine may be busy with other work).
#
# Radicale's storage is filled on disk (uploading 10,000 cards would take far longer than the
# benchmark) and kept in BUILD_DIR/bench-data for the next run, with the cache Radicale builds.
#
#   bash bench/run-dav.sh     (CARDS=10000, STORE_CARDS=1000, ROUNDS=2, BUILD_DIR=build, JOBS=2 may be set)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cards=${CARDS:-10000}
store_cards=${STORE_CARDS:-1000}
rounds=${ROUNDS:-2}
jobs=${JOBS:-2}

source "$root/scripts/need-packages.sh"
need_packages radicale vdirsyncer curl python3
source "$root/bench/radicale.sh"

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
echo "== building dav_bench mrby-dav" >&2
cmake --build "$build" --target dav_bench mrby-dav -j "$jobs" >/dev/null

work=$(mktemp -d)
cleanup() {
  stop_radicale
  rm -rf "$work"
}
trap cleanup EXIT

# The storage: principal "bench", address book "contacts" with CARDS cards.
storage=$build/bench-data/dav-radicale-$cards
home=$storage/collection-root/bench
if [ ! -f "$home/contacts/.Radicale.props" ]; then
  echo "== filling Radicale's storage with $cards cards" >&2
  rm -rf "$storage"
  mkdir -p "$home/contacts"
  python3 "$root/bench/gen_cards.py" cards "$cards" "$work/cards.vcf"
  python3 - "$work/cards.vcf" "$home/contacts" <<'EOF'
import sys
text = open(sys.argv[1], encoding="utf-8").read()
for i, c in enumerate("BEGIN:VCARD" + c for c in text.split("BEGIN:VCARD")[1:]):
    with open(f"{sys.argv[2]}/c{i:05d}.vcf", "w", encoding="utf-8", newline="") as f:
        f.write(c)
EOF
  printf '{"tag": "VADDRESSBOOK", "D:displayname": "contacts"}' >"$home/contacts/.Radicale.props.part"
  mv "$home/contacts/.Radicale.props.part" "$home/contacts/.Radicale.props"
fi
# Books an interrupted run left behind.
find "$home" -mindepth 1 -maxdepth 1 ! -name contacts ! -name '.Radicale*' -exec rm -rf {} +

start_radicale "$storage" "$work"
export MRBY_USER=$radicale_user MRBY_PASSWORD=$radicale_password
dav="$build/src/app/mrby-dav"
bench="$build/bench/dav_bench"
book=${radicale_url}bench/contacts/
mrby() { "$dav" --user "$radicale_user" --config "$work/none.xml" "$@"; }

report='<?xml version="1.0" encoding="utf-8"?>
<C:addressbook-query xmlns:C="urn:ietf:params:xml:ns:carddav" xmlns:D="DAV:"><D:prop><D:getcontenttype/><D:getetag/><D:getlastmodified/><C:address-data/></D:prop><C:filter/></C:addressbook-query>'
curl_report() {
  curl -sf -o "$work/report.xml" -u "$radicale_user:$radicale_password" -X REPORT -H 'Depth: 1' \
    -H 'Content-Type: application/xml; charset="utf-8"' --data-binary "$report" "$book"
}
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
value() { awk -v k="$1" '$1 == k { print $2 }'; }
# verdict VALUE le|ge|lt TARGET
verdict() {
  awk -v v="$1" -v op="$2" -v t="$3" 'BEGIN {
    ok = (op == "le") ? v <= t : (op == "ge") ? v >= t : v < t
    print ok ? "met" : "NOT MET" }'
}

echo "== warming Radicale's cache" >&2
curl_report

# The multiget batches: the hrefs of the book, 100 a batch, as the client's workers build them.
python3 - "$work/report.xml" "$work/batches" <<'EOF'
import os, re, sys
hrefs = re.findall(r"<(?:\w+:)?href>([^<]*\.vcf)</(?:\w+:)?href>", open(sys.argv[1], encoding="utf-8").read())
os.makedirs(sys.argv[2], exist_ok=True)
for n in range(0, len(hrefs), 100):
    with open(f"{sys.argv[2]}/b{n // 100:04d}.xml", "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="utf-8" ?>\r\n<C:addressbook-multiget xmlns:D="DAV:" '
                'xmlns:C="urn:ietf:params:xml:ns:carddav">\r\n  <D:prop>\r\n    <D:getetag/>\r\n    '
                '<D:getlastmodified/>\r\n    <D:getcontenttype/>\r\n    <C:address-data/>\r\n  </D:prop>\r\n')
        for h in hrefs[n:n + 100]:
            f.write(f'    <D:href xmlns:D="DAV:">{h}</D:href>\r\n')
        f.write("</C:addressbook-multiget>")
EOF
# The new cards for the batch store, one file each for curl.
python3 "$root/bench/gen_cards.py" cards "$store_cards" "$work/store.vcf" --random-state 7
python3 - "$work/store.vcf" "$work/puts" <<'EOF'
import os, sys
text = open(sys.argv[1], encoding="utf-8").read()
os.makedirs(sys.argv[2], exist_ok=True)
for i, c in enumerate("BEGIN:VCARD" + c for c in text.split("BEGIN:VCARD")[1:]):
    with open(f"{sys.argv[2]}/p{i:05d}.vcf", "w", encoding="utf-8", newline="") as f:
        f.write(c)
EOF
cat >"$work/vdirsyncer.config" <<EOF
[general]
status_path = "$work/vdir/status/"
[pair bench]
a = "bench_remote"
b = "bench_local"
collections = null
[storage bench_remote]
type = "carddav"
url = "$book"
username = "$radicale_user"
password.fetch = ["command", "printenv", "MRBY_PASSWORD"]
[storage bench_local]
type = "filesystem"
path = "$work/vdir/local/"
fileext = ".vcf"
EOF

for round in $(seq 1 "$rounds"); do
  echo "--- round $round of $rounds"

  out=$("$bench" split "$book")
  fetch=$(echo "$out" | value fetch_seconds)
  reading=$(echo "$out" | value read_seconds)
  share=$(awk -v a="$reading" -v b="$fetch" 'BEGIN { printf "%.1f", 100 * a / b }')
  echo "REPORT of $(echo "$out" | value responses) resources, $(echo "$out" | value answer_mb) MB:" \
    "fetching $fetch s, reading $reading s = $share% of fetching (target <= 10%: $(verdict "$share" le 10));" \
    "with the cards parsed $(echo "$out" | value read_with_cards_seconds) s"
  echo "  reading per MB at 1x/2x/4x the answer: $(echo "$out" | value read_ms_per_mb_1x)" \
    "$(echo "$out" | value read_ms_per_mb_2x) $(echo "$out" | value read_ms_per_mb_4x) ms" \
    "(4x vs 1x: $(ratio "$(echo "$out" | value read_ms_per_mb_4x)" "$(echo "$out" | value read_ms_per_mb_1x)"); linear: about 1)"

  # The best of three of each, taken in turn (Radicale's own time varies from one answer to the next);
  # the highest of the three peaks.
  curl_load=; ours=; peak=
  for try in 1 2 3; do
    t0=$(now); curl_report; curl_load=$(least "$curl_load" "$(since "$t0")")
    out=$("$bench" load "$book")
    ours=$(least "$ours" "$(echo "$out" | value seconds)")
    peak=$(awk -v a="$peak" -v b="$(echo "$out" | value peak_mb)" 'BEGIN { print (a == "" || b > a) ? b : a }')
  done
  r=$(ratio "$ours" "$curl_load")
  echo "LoadAllContacts of $(echo "$out" | value contacts) cards: $ours s; curl REPORT: $curl_load s;" \
    "ratio $r (target <= 1.3: $(verdict "$r" le 1.3)); peak memory $peak MB (target < 100: $(verdict "$peak" lt 100))"
  echo "  then finding the $(echo "$out" | value groups) group cards among them: $(echo "$out" | value groups_seconds) s;" \
    "peak memory then $(echo "$out" | value groups_peak_mb) MB"
  # Cards are read into their models at first use; the whole cost of a caller that uses every contact.
  read=$(echo "$out" | value read_seconds)
  whole=$(awk -v a="$ours" -v b="$read" 'BEGIN { printf "%.3f", a + b }')
  echo "  then using all $(echo "$out" | value named) named contacts: $read s more (load and use:" \
    "$(ratio "$whole" "$curl_load")x curl's REPORT); peak memory then $(echo "$out" | value read_peak_mb) MB"
  out=$("$bench" walk "$book")
  echo "  a load, then each contact read, written and compacted in turn (as the import from the server):" \
    "$(echo "$out" | value walk_seconds) s for the walk; peak memory $(echo "$out" | value walk_peak_mb) MB"

  # The best of three of each, taken in turn, as for the load.
  curl_multi=; ours=
  for try in 1 2 3; do
    t0=$(now)
    ls "$work/batches"/*.xml | xargs -P 4 -I{} curl -sf -o /dev/null -u "$radicale_user:$radicale_password" \
      -X REPORT -H 'Content-Type: application/xml; charset="utf-8"' --data-binary @{} "$book"
    curl_multi=$(least "$curl_multi" "$(since "$t0")")
    out=$("$bench" multiget "$book" 4 100)
    ours=$(least "$ours" "$(echo "$out" | value seconds)")
  done
  r=$(ratio "$ours" "$curl_multi")
  echo "Threaded MultiGet of $(echo "$out" | value loaded) hrefs, 4 workers of 100: $ours s;" \
    "curl, same batches 4 at a time: $curl_multi s; ratio $r (target <= 1.3: $(verdict "$r" le 1.3))"

  store4=$(mrby "$radicale_url" mkbook store4); store1=$(mrby "$radicale_url" mkbook store1)
  storecurl=$(mrby "$radicale_url" mkbook storecurl)
  out4=$("$bench" store "$store4" "$work/store.vcf" 4)
  out1=$("$bench" store "$store1" "$work/store.vcf" 1)
  t0=$(now)
  ls "$work/puts" | xargs -P 4 -I{} curl -sf -o /dev/null -u "$radicale_user:$radicale_password" -X PUT \
    -H 'If-None-Match: *' -H 'Content-Type: text/vcard; charset=UTF-8' --data-binary @"$work/puts/{}" \
    "$storecurl{}"
  curl_store=$(since "$t0")
  ours4=$(echo "$out4" | value seconds); ours1=$(echo "$out1" | value seconds)
  r=$(ratio "$ours4" "$curl_store")
  echo "BatchStore of $(echo "$out4" | value stored) new cards, 4 workers: $ours4 s; curl PUTs 4 at a time:" \
    "$curl_store s; ratio $r (target <= 1.2: $(verdict "$r" le 1.2)); 1 worker: $ours1 s," \
    "speed-up $(ratio "$ours1" "$ours4")x"
  for b in "$store4" "$store1" "$storecurl"; do mrby "$b" rmbook; done

  rm -rf "$work/pulled" "$work/vdir"
  t0=$(now)
  pulled=$(mrby "$book" pull "$work/pulled")
  ours=$(since "$t0")
  mkdir -p "$work/vdir/status" "$work/vdir/local"
  vdirsyncer -c "$work/vdirsyncer.config" discover bench >/dev/null 2>"$work/vdir.log" </dev/null ||
    { tail -20 "$work/vdir.log"; exit 1; }
  t0=$(now)
  vdirsyncer -c "$work/vdirsyncer.config" sync >/dev/null 2>"$work/vdir.log" || { tail -20 "$work/vdir.log"; exit 1; }
  vdir=$(since "$t0")
  r=$(ratio "$vdir" "$ours")
  echo "mrby-dav pull of $pulled cards: $ours s; vdirsyncer first sync of $(ls "$work/vdir/local" | wc -l) cards:" \
    "$vdir s; speed-up ${r}x (target >= 10: $(verdict "$r" ge 10))"
done
