# Sourced by the benchmark scripts that run against Radicale on 127.0.0.1.
#
#   start_radicale STORAGE WORK   starts Radicale on a free port with STORAGE as its storage folder and
#                                 one htpasswd user "bench" with a random password (files in WORK); sets
#                                 radicale_url ("http://127.0.0.1:PORT/"), radicale_user,
#                                 radicale_password, radicale_pid
#   stop_radicale                 stops it (call it from the script's EXIT trap)
#
# Radicale's storage layout, for scripts that fill it without uploading: STORAGE/collection-root/USER/
# BOOK/ holds one .vcf file per card and a .Radicale.props file ({"tag": "VADDRESSBOOK", ...}).

radicale_pid=

start_radicale() {
  local storage=$1 work=$2 port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
  radicale_user=bench
  radicale_password=$(python3 -c 'import secrets; print(secrets.token_hex(12))')
  radicale_url="http://127.0.0.1:$port/"
  printf '%s:%s\n' "$radicale_user" "$radicale_password" >"$work/radicale-users"
  cat >"$work/radicale-config" <<CONF
[server]
hosts = 127.0.0.1:$port
max_connections = 64
[auth]
type = htpasswd
htpasswd_filename = $work/radicale-users
htpasswd_encryption = plain
delay = 0
[storage]
filesystem_folder = $storage
[rights]
type = owner_only
[web]
type = none
[logging]
level = warning
mask_passwords = True
CONF
  radicale --config "$work/radicale-config" >"$work/radicale.log" 2>&1 &
  radicale_pid=$!
  local _
  for _ in $(seq 1 150); do
    python3 -c "import socket,sys; s=socket.socket(); sys.exit(s.connect_ex(('127.0.0.1', $port)))" && return 0
    kill -0 "$radicale_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "Radicale did not start:" >&2
  tail -20 "$work/radicale.log" >&2
  return 1
}

stop_radicale() {
  if [ -n "$radicale_pid" ]; then
    kill "$radicale_pid" 2>/dev/null || true
    wait "$radicale_pid" 2>/dev/null || true
    radicale_pid=
  fi
}
