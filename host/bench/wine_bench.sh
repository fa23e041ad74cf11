#!/usr/bin/env bash
# What a request costs when its program is a Windows build run through Wine,
# beside the native build of the same program on the same server: requests
# per second and p50/p99 with wrk (rounds interleaved, the server on cores
# 0-2 and wrk on 3-4), and one program start with hyperfine. A measurement
# to read, not a test.
#
#   host/bench/wine_bench.sh [BUILD_DIR] [WINDOWS_BIN_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
source host/bench/bench_common.sh
build=${1:-build/release}
windows=${2:-build/windows/bin}
seconds=${3:-5}
for tool in wrk hyperfine taskset python3; do
  command -v "$tool" >/dev/null || { echo "wine_bench: needs $tool" >&2; exit 1; }
done
[[ -x $build/bin/webcraft-serve && -x $build/bin/sample && -f $windows/sample.exe ]] ||
  { echo "wine_bench: build $build and $windows first (scripts/test.sh)" >&2; exit 1; }

work=$(mktemp -d -t webcraft-wine-bench-XXXXXX)
# Started as root, the server runs the programs as nobody, who must pass
# through to the program folder and the request directories.
chmod 711 "$work"
server=
cleanup() {
  [[ -n $server ]] && kill -INT "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# One program folder holding both builds under two names.
mkdir -p "$work/programs" "$work/docroot" "$work/requests"
ln -s "$(realpath "$build/bin/sample")" "$work/programs/native"
ln -s "$(realpath "$windows/sample.exe")" "$work/programs/windows.exe"
port=$(free_port)
# The server keeps a Wine prefix of its own, its default one, for the
# programs' user; the direct starts below use another, as this user.
taskset -c 0-2 "$build/bin/webcraft-serve" --listen "127.0.0.1:$port" --root "$work/docroot" \
  --programs "$work/programs" --program-names native,windows --temp-root "$work/requests" \
  2>/dev/null &
server=$!
for _ in $(seq 600); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

measure() {  # prints "requests/s p50 p99"
  local out
  out=$(run_wrk 3-4 -t"$(( $2 < 2 ? $2 : 2 ))" -c"$2" -d"${seconds}s" "http://127.0.0.1:$port/cgi-win/$1.exe") || exit 1
  wrk_figures "$out" | awk '{print $1, $2, $3}'
}

printf '%-26s %12s %10s %10s\n' "program, connections" requests/s p50 p99
for connections in ${CONNECTIONS:-1 16}; do
  for round in 1 2; do
    for side in native windows; do
      read -r rps p50 p99 < <(measure "$side" "$connections")
      printf '%-26s %12s %10s %10s\n' "$side c$connections round $round" "$rps" "$p50" "$p99"
    done
  done
done

# One start of each build on the same profile, Wine's server kept running.
prefix="$PWD/$build/wine-bench"
profile="$work/p.ini"
printf '[CGI]\r\nRequest Method=GET\r\n[System]\r\nGMT Offset=0\r\nOutput File=%s\r\nContent File=%s\r\n' \
  "$work/out" "$work/content" > "$profile"
printf '[CGI]\r\nRequest Method=GET\r\n[System]\r\nGMT Offset=0\r\nOutput File=Z:%s\r\nContent File=Z:%s\r\n' \
  "${work//\//\\}\\out" "${work//\//\\}\\content" > "$work/w.ini"
: > "$work/content"
export WINEPREFIX=$prefix WINEDEBUG=-all WINELOADER=/usr/lib/wine/wine64
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
hyperfine -N --warmup 5 --runs 100 \
  "taskset -c 0 $build/bin/sample $profile" \
  "taskset -c 0 /usr/lib/wine/wine64 $windows/sample.exe 'Z:${work//\//\\}\\w.ini'"
