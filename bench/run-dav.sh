#!/usr/bin/env bash
# CardDAV client against Radicale on loopback, each figure beside its peer from the same run:
#   - LoadAllContacts of CARDS cards vs the same REPORT sent by curl (target: at most 1.3x), peak memory
#     (target: under 100 MB), and the split of that REPORT into fetching and reading (target: reading at
#     most 10% of fetching);
#   - the threaded MultiGet of every href, 4 workers of 100, vs the same batches sent by curl 4 at a time
#     (target: at most 1.3x);
#   - BatchStore of STORE_CARDS new cards with 4 workers vs the same PUTs sent by curl 4 at a time
#     (target: at most 1.2x), and its speed-up over 1 worker;
#   - "mrby-dav pull" vs vdirsyncer's first sync of the same book (target: at least 10x faster).
#
#   bash bench/run-dav.sh     (CARDS=10000, STORE_CARDS=1000, BUILD_DIR=build, JOBS=2 may be set)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cards=${CARDS:-10000}
store_cards=${STORE_CARDS:-1000}
jobs=${JOBS:-2}

for tool in python3 cmake radicale curl vdirsyncer; do
  command -v "$tool" >/dev/null || { echo "run-dav: $tool is missing (bash scripts/install-deps.sh)" >&2; exit 1; }
done
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
echo "== building dav_bench mrby-dav" >&2
cmake --build "$build" --target dav_bench mrby-dav -j "$jobs" >/dev/null

work=$(mktemp -d)
radicale_pid=
cleanup() {
  [ -n "$radicale_pid" ] && kill "$radicale_pid" 2>/dev/null && wait "$radicale_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
user=bench
export MRBY_USER=$user MRBY_PASSWORD=bench-pw
echo "$user:$MRBY_PASSWORD" >"$work/users"
cat >"$work/config" <<EOF
[server]
hosts = 127.0.0.1:$port
max_connections = 64
[auth]
type = htpasswd
htpasswd_filename = $work/users
htpasswd_encryption = plain
delay = 0
[storage]
filesystem_folder = $work/collections
[rights]
type = owner_only
[web]
type = none
[logging]
level = warning
EOF
radicale --config "$work/config" >"$work/radicale.log" 2>&1 &
radicale_pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

dav="$build/src/app/mrby-dav"
bench="$build/bench/dav_bench"
base="http://127.0.0.1:$port/"
mkbook() { "$dav" --user "$user" --config "$work/none.xml" "$base" mkbook "$1"; }
book=$(mkbook contacts)
# The cards go straight into the server's storage; uploading them would measure the server's writes.
python3 "$root/bench/gen_cards.py" cards "$cards" "$work/cards.vcf"
python3 - "$work/cards.vcf" "$work/collections/collection-root${book#http://127.0.0.1:$port}" <<'EOF'
import sys
text = open(sys.argv[1], encoding="utf-8").read()
cards = ["BEGIN:VCARD" + c for c in text.split("BEGIN:VCARD")[1:]]
for i, c in enumerate(cards):
    with open(f"{sys.argv[2]}/c{i:05d}.vcf", "w", encoding="utf-8", newline="") as f:
        f.write(c)
EOF

report='<?xml version="1.0" encoding="utf-8"?>
<C:addressbook-query xmlns:C="urn:ietf:params:xml:ns:carddav" xmlns:D="DAV:"><D:prop><D:getcontenttype/><D:getetag/><D:getlastmodified/><C:address-data/></D:prop><C:filter/></C:addressbook-query>'
curl_report() {
  curl -s -o "$work/report.xml" -u "$user:$MRBY_PASSWORD" -X REPORT -H 'Depth: 1' \
    -H 'Content-Type: application/xml; charset="utf-8"' --data-binary "$report" "$book"
}
now() { date +%s.%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
value() { awk -v k="$1" '$1 == k { print $2 }'; }

curl_report # lets the server build its cache once, for both sides
t0=$(now); curl_report; t1=$(now)
curl_load=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
out=$("$bench" load "$book")
ours_load=$(echo "$out" | value seconds)
echo "LoadAllContacts of $(echo "$out" | value contacts) cards: $ours_load s; curl REPORT: $curl_load s;" \
  "ratio $(ratio "$ours_load" "$curl_load") (target <= 1.3); peak memory $(echo "$out" | value peak_mb) MB (target < 100)"
out=$("$bench" split "$book")
fetch=$(echo "$out" | value fetch_seconds)
xml=$(echo "$out" | value read_xml_seconds)
cardsread=$(echo "$out" | value read_with_cards_seconds)
echo "REPORT of $(echo "$out" | value answer_mb) MB: fetching $fetch s, reading the multi-status $xml s" \
  "($(ratio "$(awk -v a="$xml" -v b="$fetch" 'BEGIN { print a * 100 }')" "$fetch")% of fetching; target <= 10%)," \
  "reading it with the cards $cardsread s"

# Threaded multiget: the same batches of 100 hrefs, 4 at a time, with curl.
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
t0=$(now)
ls "$work/batches"/*.xml | xargs -P 4 -I{} curl -s -o /dev/null -u "$user:$MRBY_PASSWORD" -X REPORT \
  -H 'Content-Type: application/xml; charset="utf-8"' --data-binary @{} "$book"
t1=$(now)
curl_multi=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
out=$("$bench" multiget "$book" 4 100)
ours_multi=$(echo "$out" | value seconds)
echo "Threaded MultiGet of $(echo "$out" | value loaded) hrefs, 4 workers of 100: $ours_multi s;" \
  "curl, same batches 4 at a time: $curl_multi s; ratio $(ratio "$ours_multi" "$curl_multi") (target <= 1.3)"

# Batch store of new cards: ours with 4 and 1 workers, curl 4 at a time; each into a book of its own.
python3 "$root/bench/gen_cards.py" cards "$store_cards" "$work/store.vcf" --random-state 7
python3 - "$work/store.vcf" "$work/puts" <<'EOF'
import os, sys
text = open(sys.argv[1], encoding="utf-8").read()
os.makedirs(sys.argv[2], exist_ok=True)
for i, c in enumerate("BEGIN:VCARD" + c for c in text.split("BEGIN:VCARD")[1:]):
    with open(f"{sys.argv[2]}/p{i:05d}.vcf", "w", encoding="utf-8", newline="") as f:
        f.write(c)
EOF
store4=$(mkbook store4); store1=$(mkbook store1); storecurl=$(mkbook storecurl)
ours4=$("$bench" store "$store4" "$work/store.vcf" 4 | value seconds)
ours1=$("$bench" store "$store1" "$work/store.vcf" 1 | value seconds)
t0=$(now)
ls "$work/puts" | xargs -P 4 -I{} curl -s -o /dev/null -u "$user:$MRBY_PASSWORD" -X PUT -H 'If-None-Match: *' \
  -H 'Content-Type: text/vcard; charset=UTF-8' --data-binary @"$work/puts/{}" "$storecurl{}"
t1=$(now)
curl_store=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
echo "BatchStore of $store_cards new cards, 4 workers: $ours4 s; curl PUTs 4 at a time: $curl_store s;" \
  "ratio $(ratio "$ours4" "$curl_store") (target <= 1.2); 1 worker: $ours1 s, speed-up $(ratio "$ours1" "$ours4")x"

# mrby-dav pull vs vdirsyncer's first sync of the same book.
t0=$(now)
"$dav" --user "$user" --config "$work/none.xml" "$book" pull "$work/pulled" >/dev/null
t1=$(now)
ours_pull=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
mkdir -p "$work/vdir/status" "$work/vdir/local"
cat >"$work/vdir/config" <<EOF
[general]
status_path = "$work/vdir/status/"
[pair bench]
a = "bench_remote"
b = "bench_local"
collections = null
[storage bench_remote]
type = "carddav"
url = "$book"
username = "$user"
password = "$MRBY_PASSWORD"
[storage bench_local]
type = "filesystem"
path = "$work/vdir/local/"
fileext = ".vcf"
EOF
vdirsyncer -c "$work/vdir/config" discover bench >/dev/null 2>"$work/vdir/log" || { tail -20 "$work/vdir/log"; exit 1; }
t0=$(now)
vdirsyncer -c "$work/vdir/config" sync >/dev/null 2>"$work/vdir/log" || { tail -20 "$work/vdir/log"; exit 1; }
t1=$(now)
vdir=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
echo "mrby-dav pull of $cards cards: $ours_pull s; vdirsyncer first sync: $vdir s;" \
  "speed-up $(ratio "$vdir" "$ours_pull")x (target >= 10)"
