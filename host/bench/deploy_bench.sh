#!/usr/bin/env bash
# Requests per second and p50/p99 latency of `sample` behind the standard
# web servers, in the configurations of host/deploy as the guide shows them,
# beside lighttpd's mod_cgi running a static C hello CGI with one worker per
# core, as its users run it, and beside the ceiling of every server that
# starts a process per request: a loop that only starts that C hello and
# waits for it, a thread per server core (start_loop.c). Rounds are
# interleaved, the servers and the loop pinned to one set of cores and wrk
# to another; each configuration's ratios to lighttpd and to the loop are
# printed per round, and at the end as their mean and range over the
# rounds. A measurement to read, not a test.
#
#   host/bench/deploy_bench.sh [BUILD_DIR] [SECONDS] [ROUNDS]
#
# SERVER_CPUS and CLIENT_CPUS (taskset lists) choose the cores; by default
# the first half of them serve and the second half load. CONFIGURATIONS
# names the ones to run (default: nginx-fcgi apache-fcgi lighttpd-fcgi
# lighttpd-cgi lighttpd-cgi-direct);
# CONNECTIONS the connection counts (1 16 64); the configurations that
# run the programs directly (lighttpd-cgi-direct, apache-cgid-direct,
# nginx-fcgiwrap-direct) are also measured with an order POST to `pizza`,
# and with the C hello served from the same site beside them; BASELINE_BUILD runs each
# of them from a second build too, in the same rounds, to see what a change
# gains.
set -euo pipefail
cd "$(dirname "$0")/../.."
source host/bench/bench_common.sh
build=$(realpath "${1:-build/release}")
seconds=${2:-5}
rounds=${3:-2}
cores=$(nproc)
half=$((cores / 2 > 0 ? cores / 2 : 1))
server_cpus=${SERVER_CPUS:-0-$((half - 1))}
client_cpus=${CLIENT_CPUS:-$half-$((cores - 1))}
server_cores=$(taskset -c "$server_cpus" nproc)
for tool in wrk lighttpd nginx apache2 fcgiwrap cc taskset; do
  command -v "$tool" >/dev/null || { echo "deploy_bench: needs $tool" >&2; exit 1; }
done
baseline=${BASELINE_BUILD:+$(realpath "$BASELINE_BUILD")}
# What host/testing/serve_deployed.sh installs into each configuration
# (fault is a test program: the build needs its tests).
for tree in "$build" $baseline; do
  for file in webcraft-fcgi webcraft-cgi sample pizza varview fault; do
    [[ -x $tree/bin/$file ]] ||
      { echo "deploy_bench: no $tree/bin/$file: build $tree, with its tests, first" >&2; exit 1; }
  done
done
read -ra configurations <<<"${CONFIGURATIONS:-nginx-fcgi apache-fcgi lighttpd-fcgi lighttpd-cgi lighttpd-cgi-direct}"
for kind in "${configurations[@]}"; do
  [[ $kind =~ ^(nginx-fcgi|apache-fcgi|lighttpd-fcgi|lighttpd-cgi|lighttpd-cgi-direct|apache-cgid-direct|nginx-fcgiwrap-direct)$ ]] ||
    { echo "deploy_bench: no configuration $kind" >&2; exit 1; }
done

work=$(mktemp -d -t webcraft-deploy-bench-XXXXXX)
# The request directories on a tmpfs, as the guide recommends.
shm=$(mktemp -d -p /dev/shm webcraft-deploy-bench-XXXXXX)
# Run as root, the programs run as nobody, who must pass through it.
chmod 711 "$work" "$shm"
pids=()
cleanup() {
  for fd in "${controls[@]}"; do eval "exec $fd>&-" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # An adapter stopped with its server may still be removing its request
  # directory for a moment.
  for _ in $(seq 20); do rm -rf "$work" "$shm" 2>/dev/null && break; sleep 0.1; done
}
controls=()
trap cleanup EXIT
trap 'exit 1' TERM INT

# One configuration of host/deploy from build $3, pinned, under the name
# $2; sets $port to its port.
start_configuration() {
  local kind=$1 dir=$work/$2 tree=$3
  mkdir -p "$dir"
  mkfifo "$dir.control"
  mkdir -p "$shm/$2"
  # lighttpd with a worker per server core, as the anchor has it: with
  # lighttpd's default of one, the configuration's one worker would be
  # measured against the anchor's several.
  LIGHTTPD_WORKERS=$server_cores WEBCRAFT_TEST_DEADLINE_MS=30000 WEBCRAFT_TEST_TEMP_DIR="$shm/$2" \
    taskset -c "$server_cpus" \
    bash host/testing/serve_deployed.sh "$kind" "$tree/bin" "$tree/docroot" "$dir" \
    < "$dir.control" > "$dir.out" 2> "$dir.log" &
  pids+=($!)
  local fd
  exec {fd}> "$dir.control"
  controls+=("$fd")
  for _ in $(seq 300); do
    grep -q '^READY' "$dir.out" && { port=$(sed -n 's/^PORT //p' "$dir.out"); return; }
    sleep 0.1
  done
  echo "deploy_bench: $kind did not start" >&2
  cat "$dir.log" >&2
  exit 1
}

start_anchor() {
  local port=$1 dir=$work/anchor
  mkdir -p "$dir/cgi-bin"
  # A copy, as the programs of the other configurations are: a file as the
  # linker wrote it costs each of its starts more page-cache work.
  cp "$work/hello" "$dir/cgi-bin/hello.cgi"
  # As Debian's lighttpd.conf has it, and the configurations beside it.
  local user=""
  if [[ $(id -u) -eq 0 ]]; then
    user='server.username = "www-data"
server.groupname = "www-data"'
    chown www-data:www-data "$dir"
  fi
  cat > "$dir.conf" <<CONF
$user
server.document-root = "$dir"
server.bind = "127.0.0.1"
server.port = $port
server.modules = ( "mod_cgi" )
server.max-worker = $server_cores
server.max-connections = 1024
cgi.assign = ( ".cgi" => "" )
server.errorlog = "$dir/error.log"
CONF
  # In a process group of its own: lighttpd stops its workers by
  # signalling its whole group, which would take this script with it.
  taskset -c "$server_cpus" setsid lighttpd -D -f "$dir.conf" &
  pids+=($!)
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return
    sleep 0.1
  done
  echo "deploy_bench: the lighttpd anchor did not start" >&2
  exit 1
}

# Prints the starts per second of the start-and-wait loop on the server
# cores, one thread per core.
measure_loop() {
  local out
  out=$(taskset -c "$server_cpus" "$work/start_loop" "$server_cores" "$seconds" "$work/loop/hello") ||
    exit 1
  echo "${out%% *}"
}

# The order that the end-to-end suite posts, for wrk to post.
order_script=$work/order.lua
cat > "$order_script" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.body = "name=Ann+Baker&address=1+Main+St&phone=555-0100&city=Pasadena+%28free+delivery%29&topping=pepperoni&topping=sausage"
LUA

# Prints "requests/s p50 p99 socket-errors" for one URL, posting the order
# for a name that ends in "-order". A server that
# closes kept-alive connections now and then (Apache does, after its
# MaxKeepAliveRequests) costs wrk a socket error, not a failed request.
measure() {
  local url=$1 connections=$2 kind=$3 out
  local threads=$((connections < 4 ? connections : 4))
  local post=()
  [[ $kind == *-order ]] && post=(-s "$order_script")
  out=$(run_wrk "$client_cpus" -t"$threads" -c"$connections" -d"${seconds}s" "${post[@]}" "$url") ||
    exit 1
  wrk_figures "$out" | awk '{print $1, $2, $3, $5}'
}

declare -A url
order=(anchor)
for kind in "${configurations[@]}"; do
  start_configuration "$kind" "$kind" "$build"
  url[$kind]="http://127.0.0.1:$port/cgi-win/sample.exe"
  url[$kind-order]="http://127.0.0.1:$port/cgi-win/pizza.exe"
  order+=("$kind")
  [[ $kind == *-direct ]] && order+=("$kind-order")
  if [[ -n $baseline ]]; then
    start_configuration "$kind" "$kind-baseline" "$baseline"
    url[$kind-baseline]="http://127.0.0.1:$port/cgi-win/sample.exe"
    url[$kind-baseline-order]="http://127.0.0.1:$port/cgi-win/pizza.exe"
    order+=("$kind-baseline")
    [[ $kind == *-direct ]] && order+=("$kind-baseline-order")
  fi
done
cc -O2 -static -o "$work/hello" host/bench/minimal_cgi.c
cc -O2 -pthread -o "$work/start_loop" host/bench/start_loop.c
# The loop's own copy of the hello, as the anchor has one (see start_anchor).
mkdir -p "$work/loop"
cp "$work/hello" "$work/loop/hello"
# Where the web server runs the programs itself, the hello is served from
# the same site too, beside them: the ratio of the two is the programs' own
# part, with the site's configuration (its URL match, its environment)
# costing both the same.
for kind in "${configurations[@]}"; do
  [[ $kind == *-direct ]] || continue
  cp "$work/hello" "$work/$kind/programs/hello"
  ln -s "$work/$kind/programs/hello" "$work/$kind/docroot/cgi-win/hello.exe"
  url[$kind-hello]="${url[$kind]%/sample.exe}/hello.exe"
  order+=("$kind-hello")
done
anchor_port=$(free_port)
start_anchor "$anchor_port"
url[anchor]="http://127.0.0.1:$anchor_port/cgi-bin/hello.cgi"
label() {
  case $1 in
    anchor) echo "lighttpd mod_cgi + C hello" ;;
    loop) echo "start-and-wait loop of the C hello" ;;
    nginx-fcgi) echo "nginx + webcraft-fcgi + sample" ;;
    apache-fcgi) echo "Apache proxy_fcgi + webcraft-fcgi" ;;
    lighttpd-fcgi) echo "lighttpd mod_fastcgi + webcraft-fcgi" ;;
    lighttpd-cgi) echo "lighttpd + webcraft-cgi + sample" ;;
    lighttpd-cgi-direct) echo "lighttpd mod_cgi + sample directly" ;;
    apache-cgid-direct) echo "Apache mod_cgid + sample directly" ;;
    nginx-fcgiwrap-direct) echo "nginx + fcgiwrap + sample directly" ;;
    *-order) echo "$(label "${1%-order}" | sed 's/sample/pizza/') (order POST)" ;;
    *-hello) echo "$(label "${1%-hello}" | sed 's/sample directly/C hello, same site/')" ;;
    *-baseline) echo "$(label "${1%-baseline}") (baseline)" ;;
  esac
}

echo "servers on cores $server_cpus, wrk on $client_cpus; ${seconds}s per run, $rounds rounds"
row() {
  printf '%-46s %5s %6s %11s %9s %9s %7s %7s %7s\n' "$@"
}
row configuration conns round requests/s p50 p99 ratio /loop errors
results=$work/results
ratio_of() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
for connections in ${CONNECTIONS:-1 16 64}; do
  for round in $(seq "$rounds"); do
    anchor_rps=
    # The loop first, so that every ratio of the round is to figures of
    # the same moment.
    for kind in loop "${order[@]}"; do
      if [[ $kind == loop ]]; then
        rps=$(measure_loop) p50=- p99=- errors=-
        loop_rps=$rps
      else
        read -r rps p50 p99 errors < <(measure "${url[$kind]}" "$connections" "$kind")
      fi
      [[ $kind == anchor ]] && anchor_rps=$rps
      echo "$connections $round $kind $rps" >>"$results"
      row "$(label "$kind")" "$connections" "$round" "$rps" "$p50" "$p99" \
        "$([[ -n $anchor_rps ]] && ratio_of "$rps" "$anchor_rps" || echo -)" \
        "$(ratio_of "$rps" "$loop_rps")" "$errors"
    done
  done
done

# Each configuration's ratios to lighttpd and to the loop over the rounds:
# their mean and range.
echo
printf '%-46s %5s %-17s %-17s\n' configuration conns "ratio (range)" "/loop (range)"
while read -r connections kind; do
  awk -v c="$connections" -v k="$kind" '
    function add(r, which) { sum[which] += r
      if (!(which in lo) || r < lo[which]) lo[which] = r
      if (!(which in hi) || r > hi[which]) hi[which] = r }
    $1 == c { rps[$2, $3] = $4; if ($3 == k) rounds[$2] = 1 }
    END { for (r in rounds) { n++; add(rps[r, k] / rps[r, "anchor"], "a")
                              add(rps[r, k] / rps[r, "loop"], "l") }
          printf "%.2f (%.2f-%.2f)  %.2f (%.2f-%.2f)\n", sum["a"] / n, lo["a"], hi["a"],
            sum["l"] / n, lo["l"], hi["l"] }' "$results" |
    { read -r figures; printf '%-46s %5s %s\n' "$(label "$kind")" "$connections" "$figures"; }
done < <(awk '!seen[$1 " " $3]++ { print $1, $3 }' "$results")

# Each program run directly against the C hello in the same site, over the
# same rounds: mean (range).
if [[ " ${order[*]} " == *-hello\ * ]]; then
  echo
  printf '%-46s %5s %s\n' "against the C hello in the same site" conns "ratio (range)"
  while read -r connections kind; do
    hello=${kind%-order}
    hello=${hello%-baseline}-hello
    awk -v c="$connections" -v k="$kind" -v h="$hello" '
      $1 == c { rps[$2, $3] = $4; if ($3 == k) rounds[$2] = 1 }
      END { for (r in rounds) { x = rps[r, k] / rps[r, h]; n++; sum += x
                                if (n == 1 || x < lo) lo = x; if (n == 1 || x > hi) hi = x }
            printf "%.2f (%.2f-%.2f)\n", sum / n, lo, hi }' "$results" |
      { read -r figures; printf '%-46s %5s %s\n' "$(label "$kind")" "$connections" "$figures"; }
  done < <(awk '!seen[$1 " " $3]++ && $3 ~ /-direct(-baseline)?(-order)?$/ { print $1, $3 }' "$results")
fi
