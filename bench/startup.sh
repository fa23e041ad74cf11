#!/usr/bin/env bash
# Times `sample` answering a typical request against a minimal static C
# program that does the least possible work for the same page, and prints
# how many times slower `sample` is. Usage: bench/startup.sh [build dir]
set -euo pipefail
build=${1:-build/release}
sample=$build/bin/sample
minimal=$build/bin/minimal_gateway
for program in "$sample" "$minimal"; do
  [[ -x $program ]] || { echo "missing $program: build first" >&2; exit 1; }
done

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat > "$dir/request.ini" <<PROFILE
[CGI]
Request Protocol=HTTP/1.0
Request Method=GET
Executable Path=/cgi-win/sample.exe
Logical Path=/hello
Server Software=webcraft-bench
Server Name=localhost
Server Port=8080
Server Admin=admin@example.com
CGI Version=CGI/1.3a (Win)
Remote Address=127.0.0.1
Referer=http://localhost/index.htm

[System]
Output File=$dir/response.out
GMT Offset=-18000
Content File=$dir/request.content
Debug Mode=No

[Accept]
text/html=Yes
image/gif=Yes
*/*=Yes

[Extra Headers]
Host=localhost:8080
User-Agent=bench/1.0
PROFILE

hyperfine --warmup 20 --min-runs 300 -N --export-csv "$dir/times.csv" \
  "$sample $dir/request.ini" "$minimal $dir/request.ini"
# Rows: header, sample, minimal; the second column is the mean in seconds.
awk -F, 'NR == 2 { s = $2 } NR == 3 { m = $2 }
  END { printf "sample %.0f us, minimal %.0f us, ratio %.2f\n", s * 1e6, m * 1e6, s / m }' \
  "$dir/times.csv"
