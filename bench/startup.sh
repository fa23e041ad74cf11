#!/usr/bin/env bash
# Times the gateway programs' start-up against a minimal static C program
# that does the least possible work for a page (it finds the Output File and
# writes six lines), each pair on the same profile, runs of the two
# interleaved and pinned to the same core. Prints each pair's medians, how
# many times slower the program is, and each one's median of minor page
# faults, which a busy machine leaves as they are. The last pair starts
# sample as a CGI program with the typical request in its environment.
# Usage: bench/startup.sh [build dir] [rounds] [core]
set -euo pipefail
build=${1:-build/release}
rounds=${2:-400}
core=${3:-2}
minimal=$build/bin/minimal_gateway
timer=$build/bin/interleaved_runs
for program in sample pizza varview; do
  [[ -x $build/bin/$program ]] || { echo "missing $build/bin/$program: build first" >&2; exit 1; }
done
for program in "$minimal" "$timer"; do
  [[ -x $program ]] || { echo "missing $program: build first" >&2; exit 1; }
done

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

bash "$(dirname "$0")/profiles.sh" "$dir"

report() {
  awk '{ printf "program %5s us, minimal %5s us, ratio %s; faults %s and %s\n",
         $1, $3, $5, $6, $8 }'
}

compare() {
  local what=$1 program=$2 profile=$3
  printf '%-28s %7s B  ' "$what" "$(stat -c %s "$profile")"
  taskset -c "$core" "$timer" "$rounds" "$build/bin/$program" "$profile" \
    -- "$minimal" "$profile" | report
}

# The typical request as a web server hands it to a CGI program.
compare_cgi_start() {
  printf '%-28s %7s    ' "sample, started as CGI" "-"
  (
    export GATEWAY_INTERFACE=CGI/1.1 SERVER_PROTOCOL=HTTP/1.0 REQUEST_METHOD=GET
    export SCRIPT_NAME=/cgi-bin/sample PATH_INFO=/hello QUERY_STRING=
    export SERVER_SOFTWARE=webcraft-bench SERVER_NAME=localhost SERVER_PORT=8080
    export SERVER_ADMIN=admin@example.com REMOTE_HOST=127.0.0.1 REMOTE_ADDR=127.0.0.1
    export HTTP_REFERER=http://localhost/index.htm HTTP_HOST=localhost:8080
    export HTTP_ACCEPT='text/html,image/gif,*/*;q=0.8' HTTP_ACCEPT_LANGUAGE='en-GB,en;q=0.5'
    export HTTP_USER_AGENT='Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0'
    export HTTP_ACCEPT_ENCODING='gzip, deflate'
    taskset -c "$core" "$timer" "$rounds" "$build/bin/sample" \
      -- "$minimal" "$dir/typical.ini" </dev/null | report
  )
}

compare "sample, typical profile" sample "$dir/typical.ini"
compare "sample, 100 KB profile" sample "$dir/100k.ini"
compare "sample, 1 MB profile" sample "$dir/1m.ini"
compare "pizza, order POST" pizza "$dir/pizza.ini"
compare "varview, form page" varview "$dir/varview.ini"
compare_cgi_start
