#!/usr/bin/env bash
# Requests per second and p50/p99 latency of `sample` served by webcraft-serve,
# beside lighttpd's mod_cgi running the same page as a static plain CGI
# program, both with their defaults (lighttpd with one worker per server
# core), at 1, 16 and 64 connections with the servers on 1 and on 3 cores,
# and beside the ceiling of every server that starts a process per request:
# a loop that only starts that static program and waits for it, a thread
# per core (start_loop.c). All three run on the same cores and wrk on
# others; the rounds change which goes first, so that a drift of the
# machine's load falls on all. Beside the rates it gives the CPU time spent
# on the server cores per request: all that ran there, so it means most on
# a machine otherwise idle.
# A measurement to read, not a test.
#
#   host/bench/serve_bench.sh [BUILD_DIR] [SECONDS] [ROUNDS]
#
# BUILD_DIR holds bin/webcraft-serve and bin/sample (default build/release);
# every measurement lasts SECONDS (default 5) and is made ROUNDS times
# (default 2). SERVER_CORES (default 1-3; its first core alone for the
# one-core runs) and WRK_CORES (default 4-7) choose the cores; CONNECTIONS
# (default "1 16 64") the client counts.
set -euo pipefail
cd "$(dirname "$0")/../.."
source host/bench/bench_common.sh
build=${1:-build/release}
seconds=${2:-5}
rounds=${3:-2}
server_cores=${SERVER_CORES:-1-3}
wrk_cores=${WRK_CORES:-4-7}
read -r -a connection_counts <<<"${CONNECTIONS:-1 16 64}"
for tool in wrk lighttpd cc taskset python3; do
  command -v "$tool" >/dev/null || { echo "serve_bench: needs $tool" >&2; exit 1; }
done
[[ -x $build/bin/webcraft-serve && -x $build/bin/sample ]] ||
  { echo "serve_bench: build $build first" >&2; exit 1; }

# Expands a core list ("1-3", "1,4") into one core per line.
cores_of() {
  python3 -c 'import sys
for part in sys.argv[1].split(","):
    a, _, b = part.partition("-")
    for c in range(int(a), int(b or a) + 1): print(c)' "$1"
}
# The default temp root, as the server's --help states it.
temp_base=${TEMP_BASE:-$("$build/bin/webcraft-serve" --help |
  sed -n 's/^ *(default temp root: \(.*\))$/\1/p')}
[[ -d $temp_base ]] || { echo "serve_bench: no temp root to use; set TEMP_BASE" >&2; exit 1; }
mapfile -t server_core_list < <(cores_of "$server_cores")
mapfile -t wrk_core_list < <(cores_of "$wrk_cores")
(( ${#server_core_list[@]} >= 3 )) || { echo "serve_bench: SERVER_CORES needs 3 cores" >&2; exit 1; }
one_core=${server_core_list[0]}
three_cores=$(IFS=,; echo "${server_core_list[*]:0:3}")

work=$(mktemp -d -t webcraft-bench-XXXXXX)
# Started as root, the server runs the program as nobody, who must pass
# through to the request directories.
chmod 711 "$work"
pids=()
stop_servers() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
}
temp_roots=()
cleanup() {
  stop_servers
  rm -rf "$work" "${temp_roots[@]}"
}
trap cleanup EXIT


# webcraft-serve with its defaults; its temp root is a folder of the bench's
# own, since the default one takes one server of a user, but it is on the
# file system of the default (TEMP_BASE, when given, chooses another).
start_webcraft() {
  local port=$1 cores=$2
  mkdir -p "$work/docroot"
  local requests
  requests=$(mktemp -d -p "$temp_base" webcraft-bench-requests-XXXXXX)
  temp_roots+=("$requests")
  # Run as root, the programs run as another user, who must pass through.
  chmod 711 "$requests"
  taskset -c "$cores" "$build/bin/webcraft-serve" --listen "127.0.0.1:$port" \
    --root "$work/docroot" --temp-root "$requests" --programs "$work/programs" \
    --program-names sample 2>"$work/webcraft-serve.log" &
  pids+=($!)
  wait_for_port "$port"
}

start_lighttpd() {
  local port=$1 cores=$2 workers=$3
  local dir="$work/lighttpd-$workers"
  mkdir -p "$dir/cgi-bin"
  cp "$work/sample.cgi" "$dir/cgi-bin/sample.cgi"
  cat > "$dir.conf" <<CONF
server.document-root = "$dir"
server.bind = "127.0.0.1"
server.port = $port
server.modules = ( "mod_cgi" )
server.max-worker = $workers
cgi.assign = ( ".cgi" => "" )
server.errorlog = "$dir-error.log"
CONF
  # In a session of its own: its master signals its whole process group to
  # stop the workers, which would otherwise take this script along.
  setsid taskset -c "$cores" lighttpd -D -f "$dir.conf" &
  pids+=($!)
  wait_for_port "$port"
}

# wrk's latency ("850.00us", "1.20ms", "1.01s") in milliseconds.
to_ms() {
  awk -v t="$1" 'BEGIN {
    n = t + 0
    if (t ~ /us$/) n /= 1000; else if (t ~ /ms$/) n *= 1; else if (t ~ /m$/) n *= 60000;
    else if (t ~ /s$/) n *= 1000
    printf "%.3f", n }'
}

# Busy time so far of the cores given as "1,2,3", in clock ticks: every
# state of /proc/stat but idle and iowait.
busy_ticks() {
  awk -v cores=",$1," '$1 ~ /^cpu[0-9]+$/ && index(cores, "," substr($1, 4) ",") {
    busy += $2 + $3 + $4 + $7 + $8 + $9 } END { print busy }' /proc/stat
}

# The start-and-wait loop on CORES with one thread per core, figured as
# measure figures a server ("starts/s - - cpu-us-per-start"): it has no
# latency to speak of.
measure_loop() {
  local duration=$1 cores=$2 threads out before after
  threads=$(cores_of "$cores" | wc -l)
  before=$(busy_ticks "$cores")
  out=$(taskset -c "$cores" "$work/start_loop" "$threads" "$duration" "$work/sample.cgi") || exit 1
  after=$(busy_ticks "$cores")
  read -r rate _ <<<"$out"
  echo "$rate 0 0 $(awk -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" \
    -v starts="$rate" -v seconds="$duration" \
    'BEGIN { printf "%.0f", ticks * 1e6 / hz / (starts * seconds) }')"
}

# Prints "requests/s p50-ms p99-ms cpu-us-per-request" for one URL at one
# connection count; the CPU is the busy time of the server cores (the
# server, its programs, the kernel's work for them) over the requests answered.
measure() {
  local url=$1 connections=$2 duration=$3 cores=$4 out before after
  local threads=$(( connections < ${#wrk_core_list[@]} ? connections : ${#wrk_core_list[@]} ))
  before=$(busy_ticks "$cores")
  out=$(run_wrk "$wrk_cores" -t"$threads" -c"$connections" -d"${duration}s" "$url") || exit 1
  after=$(busy_ticks "$cores")
  local rps p50 p99 answered errors
  read -r rps p50 p99 answered errors < <(wrk_figures "$out")
  # A connection the server closed shows as a socket error, not as a status.
  if (( errors > 0 )); then
    echo "serve_bench: $url cut $errors connections:" >&2
    echo "$out" >&2
    exit 1
  fi
  echo "$rps $(to_ms "$p50") $(to_ms "$p99")" \
    "$(awk -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" -v n="$answered" \
      'BEGIN { printf "%.0f", ticks * 1e6 / hz / n }')"
}

cc -O2 -static -o "$work/sample.cgi" host/bench/minimal_cgi.c
cc -O2 -pthread -o "$work/start_loop" host/bench/start_loop.c
# Both programs are copies, as an installation has them: how a file came
# into the page cache (the linker's writes, or a later read) changes what
# every start of it costs in page faults by some percent.
mkdir -p "$work/programs"
cp "$build/bin/sample" "$work/programs/sample"
echo "servers on cores $one_core / $three_cores, wrk on $wrk_cores;" \
  "${seconds}s per measurement, $rounds rounds; request directories under $temp_base"
results="$work/results"
for cores in 1 3; do
  set_of=$([[ $cores == 1 ]] && echo "$one_core" || echo "$three_cores")
  declare -A url=()
  port=$(free_port); start_webcraft "$port" "$set_of"
  url[webcraft]="http://127.0.0.1:$port/cgi-win/sample.exe"
  port=$(free_port); start_lighttpd "$port" "$set_of" "$cores"
  url[lighttpd]="http://127.0.0.1:$port/cgi-bin/sample.cgi"
  for server in webcraft lighttpd; do measure "${url[$server]}" 16 1 "$set_of" >/dev/null; done  # warm-up
  for (( round = 1; round <= rounds; round++ )); do
    order=(webcraft lighttpd loop)
    (( round % 3 == 2 )) && order=(lighttpd loop webcraft)
    (( round % 3 == 0 )) && order=(loop webcraft lighttpd)
    for connections in "${connection_counts[@]}"; do
      for server in "${order[@]}"; do
        if [[ $server == loop ]]; then
          figures=$(measure_loop "$seconds" "$set_of")
        else
          figures=$(measure "${url[$server]}" "$connections" "$seconds" "$set_of")
        fi
        echo "$cores $connections $server $figures" >>"$results"
      done
    done
  done
  stop_servers
done

# One row per setting: each server's means over the rounds, then the ratios
# of webcraft to lighttpd and of each server to the loop, as their mean and
# their range over the rounds.
awk '
  { key = $1 " " $2; keys[key] = 1; i = ++n[key, $3]
    rps[key, $3] += $4; p50[key, $3] += $5; p99[key, $3] += $6; cpu[key, $3] += $7
    round_rps[$3, key, i] = $4; round_p99[$3, key, i] = $6 }
  function range(a, b, field, key, rounds,   i, r, lo, hi, sum) {
    for (i = 1; i <= rounds; i++) {
      r = field[a, key, i] / field[b, key, i]; sum += r
      if (i == 1 || r < lo) lo = r
      if (i == 1 || r > hi) hi = r
    }
    return sprintf("%.2f (%.2f-%.2f)", sum / rounds, lo, hi)
  }
  END {
    printf "%5s %5s | %-24s | %-24s | %-17s %-17s | %-17s %-17s | %s\n", "cores", "conns",
      "webcraft req/s p50 p99", "lighttpd req/s p50 p99", "webcraft/lighttpd", "p99 ratio",
      "webcraft/loop", "lighttpd/loop", "loop starts/s; CPU us/request webcraft lighttpd loop"
    for (cores = 1; cores <= 3; cores += 2) for (c = 1; c <= 1024; c++) {
      key = cores " " c
      if (!(key in keys)) continue
      w = n[key, "webcraft"]; l = n[key, "lighttpd"]; o = n[key, "loop"]
      printf "%5d %5d | %7.0f %7.2f %8.2f | %7.0f %7.2f %8.2f | %-17s %-17s | %-17s %-17s | %7.0f; %5.0f %5.0f %5.0f\n",
        cores, c,
        rps[key, "webcraft"] / w, p50[key, "webcraft"] / w, p99[key, "webcraft"] / w,
        rps[key, "lighttpd"] / l, p50[key, "lighttpd"] / l, p99[key, "lighttpd"] / l,
        range("webcraft", "lighttpd", round_rps, key, w),
        range("webcraft", "lighttpd", round_p99, key, w),
        range("webcraft", "loop", round_rps, key, w), range("lighttpd", "loop", round_rps, key, w),
        rps[key, "loop"] / o, cpu[key, "webcraft"] / w, cpu[key, "lighttpd"] / l, cpu[key, "loop"] / o
    }
  }' "$results"
