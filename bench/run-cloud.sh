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

work=$(mktemp -d)
radicale_pid=
cleanup() {
  if [ -n "$radicale_pid" ]; then kill "$radicale_pid" 2>/dev/null || true; wait "$radicale_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
password=$(python3 -c 'import secrets; print(secrets.token_hex(12))')
printf 'bench:%s\n' "$password" >"$work/users"
cat >"$work/config" <<CONF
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
mask_passwords = True
CONF
radicale --config "$work/config" >"$work/radicale.log" 2>&1 &
radicale_pid=$!
for _ in $(seq 1 150); do
  python3 -c "import socket,sys; s=socket.socket(); sys.exit(s.connect_ex(('127.0.0.1', $port)))" && break
  sleep 0.1
done

mkdir -p "$work/bench"
MRBY_PASSWORD=$password "$build/bench/cloud_bench" --url "http://127.0.0.1:$port/" --user bench \
  --cards "$file" --work "$work/bench" --rounds "$rounds"
