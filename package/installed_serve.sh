# Shared by the tests of installed trees: starts an installed webcraft-serve
# on a free loopback port and sends it requests. Source it, then
#   start_installed_serve WORK SERVE [FLAG...]   # sets pid and port
#   response=$(request 'GET / HTTP/1.0\r\n...')
#   expect WHAT "$response" TEXT
#   stop_installed_serve
# WORK is the test's private folder; the server's temp root is WORK/tmp, and
# WORK/log is a folder of its own for a log.
# As root, the server runs as nobody, as under its unit, which must be able
# to reach the installed files, the programs and its temp root.
pid= port=
fail() { echo "FAIL: $*"; exit 1; }

start_installed_serve() {
  local work=$1 serve=$2
  shift 2
  local as_user=()
  server_uid=$(id -u)
  mkdir -m 700 "$work/tmp" "$work/log"
  if [[ $server_uid -eq 0 ]]; then
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    server_uid=$(id -u nobody)
    chmod 711 "$work"
    chown nobody:nogroup "$work/tmp" "$work/log"
  fi
  "${as_user[@]}" "$serve" --listen 127.0.0.1:0 --temp-root "$work/tmp" "$@" \
    2>"$work/serve.log" &
  pid=$!
  for _ in $(seq 100); do
    port=$(sed -n 's|.*listening on http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$work/serve.log")
    [[ -n $port ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n $port ]] || { cat "$work/serve.log"; fail "the installed webcraft-serve did not start"; }
}

# Stops the server on SIGTERM, which it must take as a clean stop.
stop_installed_serve() {
  kill "$pid"
  wait "$pid" || fail "webcraft-serve did not end cleanly on SIGTERM"
  pid=
}

# For the EXIT trap: a server left running by a failure goes too.
kill_installed_serve() {
  if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
}

request() {
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf '%b' "$1" >&3
  timeout 10 cat <&3
  exec 3<&-
}

expect() {
  local what=$1 response=$2 pattern=$3
  grep -qF -- "$pattern" <<<"$response" || fail "$what: no \"$pattern\" in: $response"
}
