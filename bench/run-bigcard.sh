#!/usr/bin/env bash
# Memory of one huge value: imports a single card whose NOTE holds VALUE_MB megabytes (folded at 75
# characters, as writers fold) with "Mrby -x 0", and with "mrby-store import" beside it, and prints each
# run's peak resident memory against the size of the value (target: at most about 3x for -x).
#
#   bash bench/run-bigcard.sh       (VALUE_MB=200, BUILD_DIR=build, JOBS=2 may be set)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# What only this benchmark needs; the build itself needs scripts/install-deps.sh.
source "$root/scripts/need-packages.sh"
need_packages python3 time
build=${BUILD_DIR:-$root/build}
value_mb=${VALUE_MB:-200}
jobs=${JOBS:-2}

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
echo "== building Mrby mrby-store" >&2
cmake --build "$build" --target Mrby mrby-store -j "$jobs" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/bigcard-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/config" "$work/tmp"
card=$work/in/big.vcf
# The value: printable text with spaces, so that nothing in it is escaped or cleaned up.
python3 - "$card" "$value_mb" <<'PY'
import sys
path, mb = sys.argv[1], int(sys.argv[2])
size = mb * 1024 * 1024
unit = b"The quick brown fox jumps over the lazy dog; 0123456789 " * 64
with open(path, "wb") as f:
    f.write(b"BEGIN:VCARD\r\nVERSION:3.0\r\nN:Huge;Note\r\nFN:Note Huge\r\n")
    line = b"NOTE:"
    first = 75 - len(line)
    written = 0
    pending = b""
    out = [line]
    # Folded: 75 octets on the first line, then a space and 74 octets on each continuation.
    while written < size:
        take = min(len(unit), size - written)
        pending += unit[:take]
        written += take
        while len(pending) >= first:
            out.append(pending[:first])
            out.append(b"\r\n ")
            pending = pending[first:]
            first = 74
        if len(out) > 4096:
            f.write(b"".join(out)); out = []
    out.append(pending)
    out.append(b"\r\nEND:VCARD\r\n")
    f.write(b"".join(out))
PY
value_bytes=$((value_mb * 1024 * 1024))
printf 'One card with a NOTE of %d MB (file %d MB)\n' "$value_mb" "$(( $(stat -c %s "$card") / 1048576 ))"

peak_kb() { # the peak resident set of a command, in kB, from GNU time; the command must succeed
  local log=$work/time.log
  if ! /usr/bin/time -v -o "$log" "$@" >/dev/null 2>"$work/err.log"; then
    cat "$work/err.log" >&2
    echo "run-bigcard: $1 failed" >&2
    exit 1
  fi
  awk -F': *' '/Maximum resident set size/ {print $2}' "$log"
}
show() { # what, peak kB
  awk -v what="$1" -v kb="$2" -v value="$value_bytes" 'BEGIN {
    printf "  %-34s peak %7.1f MB  = %5.2fx the value\n", what, kb / 1024, kb * 1024 / value }'
}

export HOME=$work XDG_CONFIG_HOME=$work/config TMPDIR=$work/tmp
unset DISPLAY WAYLAND_DISPLAY
for round in 1 2; do
  rm -rf "$work/config/Brisel"
  x=$(peak_kb "$build/src/app/Mrby" -x 0 '\\Personal Folders\Contacts' -1 "$work/in/" 0)
  rm -f "$work/floor.sqlite"*
  s=$(peak_kb "$build/src/app/mrby-store" --store "$work/floor.sqlite" import '\\Personal Folders\Contacts' "$card")
  echo "round $round:"
  show "Mrby -x 0 (target at most ~3x)" "$x"
  show "mrby-store import (the store alone)" "$s"
done
