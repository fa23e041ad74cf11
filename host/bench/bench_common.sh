# What the benchmark scripts share; sourced, not run.

# A port that was free a moment ago, for a server that cannot report the one
# it chose itself.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Waits (at most 10 s) until something answers on the port.
wait_for_port() {
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "$(basename "$0"): nothing listens on port $1" >&2
  exit 1
}

# Runs wrk, pinned to the cores CORES, with the arguments that follow and
# --latency, and prints its report. A response other than 2xx ends the
# measurement: its figures would mean nothing.
run_wrk() {
  local cores=$1 out
  shift
  out=$(taskset -c "$cores" wrk --latency "$@")
  if grep -q 'Non-2xx' <<<"$out"; then
    echo "$(basename "$0"): $* gave errors:" >&2
    echo "$out" >&2
    return 1
  fi
  echo "$out"
}

# "requests/s p50 p99 answered socket-errors" of a wrk report, the
# latencies as wrk writes them ("850.00us", "1.20ms").
wrk_figures() {
  awk '/^Requests\/sec:/ {rps = $2} $1 == "50%" {p50 = $2} $1 == "99%" {p99 = $2}
       / requests in / {answered = $1}
       /Socket errors/ {gsub(",", ""); errors = $4 + $6 + $8 + $10}
       END {print rps, p50, p99, answered, errors + 0}' <<<"$1"
}
