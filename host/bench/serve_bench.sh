#!/usr/bin/env bash
# Requests per second and p50/p99 latency of `sample` served by webcraft-serve,
# beside lighttpd's mod_cgi running the same page as a plain CGI program, in
# one run on loopback. A measurement to read, not a test.
#
#   host/bench/serve_bench.sh [BUILD_DIR] [SECONDS] [CONNECTIONS]
#
# BUILD_DIR holds bin/webcraft-serve and bin/sample (default build/release).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
seconds=${2:-10}
connections=${3:-16}
threads=$(( connections < 2 ? connections : 2 ))
for tool in wrk lighttpd cc; do
  command -v "$tool" >/dev/null || { echo "serve_bench: needs $tool" >&2; exit 1; }
done
[[ -x $build/bin/webcraft-serve && -x $build/bin/sample ]] ||
  { echo "serve_bench: build $build first" >&2; exit 1; }

work=$(mktemp -d -t webcraft-bench-XXXXXX)
# Started as root, the server runs the program as nobody, who must pass
# through to the request directories.
chmod 711 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Waits (at most 10 s) until something answers on the port.
wait_for_port() {
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "serve_bench: nothing listens on port $1" >&2
  exit 1
}

start_webcraft() {
  local port=$1
  mkdir -p "$work/docroot"
  "$build/bin/webcraft-serve" --listen "127.0.0.1:$port" --root "$work/docroot" \
    --temp-root "$work/requests" --program-names sample 2>/dev/null &
  pids+=($!)
  wait_for_port "$port"
}

start_lighttpd() {
  local port=$1
  mkdir -p "$work/lighttpd/cgi-bin"
  cc -O2 -static -o "$work/lighttpd/cgi-bin/sample.cgi" host/bench/minimal_cgi.c
  cat > "$work/lighttpd.conf" <<CONF
server.document-root = "$work/lighttpd"
server.bind = "127.0.0.1"
server.port = $port
server.modules = ( "mod_cgi" )
server.max-connections = 1024
cgi.assign = ( ".cgi" => "" )
server.errorlog = "$work/lighttpd-error.log"
CONF
  lighttpd -D -f "$work/lighttpd.conf" &
  pids+=($!)
  wait_for_port "$port"
}

# Prints "requests/s p50 p99" for one URL.
measure() {
  local out
  out=$(wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency "$1")
  if grep -q 'Non-2xx' <<<"$out"; then
    echo "serve_bench: $1 gave errors:" >&2
    echo "$out" >&2
    exit 1
  fi
  local rps p50 p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  echo "$rps $p50 $p99"
}

webcraft_port=$(free_port)
start_webcraft "$webcraft_port"
lighttpd_port=$(free_port)
start_lighttpd "$lighttpd_port"

echo "wrk: $threads threads, $connections connections, ${seconds}s each, $(nproc) cores"
read -r w_rps w_p50 w_p99 < <(measure "http://127.0.0.1:$webcraft_port/cgi-win/sample.exe")
read -r l_rps l_p50 l_p99 < <(measure "http://127.0.0.1:$lighttpd_port/cgi-bin/sample.cgi")
printf '%-32s %12s %10s %10s\n' server requests/s p50 p99
printf '%-32s %12s %10s %10s\n' "webcraft-serve + sample" "$w_rps" "$w_p50" "$w_p99"
printf '%-32s %12s %10s %10s\n' "lighttpd mod_cgi + plain CGI" "$l_rps" "$l_p50" "$l_p99"
awk -v w="$w_rps" -v l="$l_rps" 'BEGIN { printf "throughput ratio webcraft/lighttpd: %.2f\n", w / l }'
