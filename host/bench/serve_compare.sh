#!/usr/bin/env bash
# Two builds of webcraft-serve side by side on `sample`: rounds interleaved,
# both servers pinned to the same cores and wrk to others, so that a change
# (the confinement of each run, a faster spawn) is measured against the same
# noise. A measurement to read, not a test.
#
#   host/bench/serve_compare.sh BUILD_A BUILD_B [SECONDS] [CONNECTIONS] [ROUNDS]
#
# Each BUILD holds bin/webcraft-serve and bin/sample. SERVER_CPUS (default
# 0-2) and WRK_CPUS (default 3-4) choose the cores; extra flags for both
# servers may be given in SERVE_FLAGS, and TEMP_PARENT puts their request
# directories elsewhere than the system's temp folder (/dev/shm keeps the
# file system's own swings out of the comparison). Prints req/s, p50 and p99 of each
# round and the ratio B/A of requests per second, with its spread.
set -euo pipefail
cd "$(dirname "$0")/../.."
source host/bench/bench_common.sh
a=${1:?usage: serve_compare.sh BUILD_A BUILD_B [SECONDS] [CONNECTIONS] [ROUNDS]}
b=${2:?usage: serve_compare.sh BUILD_A BUILD_B [SECONDS] [CONNECTIONS] [ROUNDS]}
seconds=${3:-5}
connections=${4:-16}
rounds=${5:-3}
server_cpus=${SERVER_CPUS:-0-2}
wrk_cpus=${WRK_CPUS:-3-4}
threads=$(( connections < 2 ? connections : 2 ))
for tool in wrk taskset python3; do
  command -v "$tool" >/dev/null || { echo "serve_compare: needs $tool" >&2; exit 1; }
done
for build in "$a" "$b"; do
  [[ -x $build/bin/webcraft-serve && -x $build/bin/sample ]] ||
    { echo "serve_compare: build $build first" >&2; exit 1; }
done

work=$(mktemp -d -t webcraft-compare-XXXXXX)
# Started as root, the servers run the programs as nobody, who must pass
# through to the request directories.
chmod 711 "$work"
requests=$work
if [[ -n ${TEMP_PARENT:-} ]]; then
  requests=$(mktemp -d -p "$TEMP_PARENT" webcraft-compare-XXXXXX)
  chmod 711 "$requests"
fi
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work" "$requests"
}
trap cleanup EXIT


# Starts the build's server on a port of its own; prints the port, and
# leaves the server's pid in $work/NAME.pid. Each side runs a fresh copy of
# its program, made the same way: how a build's own file came into the page
# cache (the linker's writes, or a later read) changes what every start of
# it costs in page faults by some percent, which would pass for a
# difference between the servers.
start() {
  local build=$1 name=$2 port
  port=$(free_port)
  mkdir -p "$work/docroot" "$work/$name/programs"
  cp "$build/bin/sample" "$work/$name/programs/sample"
  # shellcheck disable=SC2086
  taskset -c "$server_cpus" "$build/bin/webcraft-serve" --listen "127.0.0.1:$port" \
    --root "$work/docroot" --temp-root "$requests/$name" --programs "$work/$name/programs" \
    --program-names sample ${SERVE_FLAGS:-} >/dev/null 2>&1 &
  echo $! > "$work/$name.pid"
  wait_for_port "$port"
  echo "$port"
}

# CPU time, in clock ticks, of a server and of the programs it has reaped:
# what a request costs, whatever else the machine is doing.
cpu_ticks() {
  awk '{ print $14 + $15 + $16 + $17 }' "/proc/$1/stat"
}

# "requests/s p50 p99 cpu-ms-per-request" for one URL served by PID.
measure() {
  local out before after
  before=$(cpu_ticks "$2")
  out=$(run_wrk "$wrk_cpus" -t"$threads" -c"$connections" -d"${seconds}s" "$1") || exit 1
  after=$(cpu_ticks "$2")
  local rps p50 p99 requests
  read -r rps p50 p99 requests _ < <(wrk_figures "$out")
  echo "$rps $p50 $p99" \
    "$(awk -v t=$((after - before)) -v n="$requests" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.3f", 1000 * t / hz / n }')"
}

port_a=$(start "$a" a)
port_b=$(start "$b" b)
pids+=("$(cat "$work/a.pid")" "$(cat "$work/b.pid")")
echo "wrk: $threads threads, $connections connections, ${seconds}s a round, servers on cores $server_cpus, wrk on $wrk_cpus"
printf '%-6s %-4s %12s %10s %10s %12s\n' round side requests/s p50 p99 cpu-ms/req
ratios=()
cpu_ratios=()
for round in $(seq "$rounds"); do
  read -r a_rps a_p50 a_p99 a_cpu < <(measure "http://127.0.0.1:$port_a/cgi-win/sample.exe" "${pids[0]}")
  read -r b_rps b_p50 b_p99 b_cpu < <(measure "http://127.0.0.1:$port_b/cgi-win/sample.exe" "${pids[1]}")
  printf '%-6s %-4s %12s %10s %10s %12s\n' "$round" A "$a_rps" "$a_p50" "$a_p99" "$a_cpu" \
    "$round" B "$b_rps" "$b_p50" "$b_p99" "$b_cpu"
  ratios+=("$(awk -v a="$a_rps" -v b="$b_rps" 'BEGIN { printf "%.3f", b / a }')")
  cpu_ratios+=("$(awk -v a="$a_cpu" -v b="$b_cpu" 'BEGIN { printf "%.3f", b / a }')")
done
spread() {
  sort -n | awk -v what="$1" '
    { r[NR] = $1; sum += $1 }
    END { printf "%s: mean %.3f, from %.3f to %.3f over %d rounds\n", what, sum / NR, r[1], r[NR], NR }'
}
printf '%s\n' "${ratios[@]}" | spread "ratio B/A of requests/s"
printf '%s\n' "${cpu_ratios[@]}" | spread "ratio B/A of CPU time per request"
