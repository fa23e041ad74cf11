#!/usr/bin/env bash
# Builds the programs and answers one example request with `sample`: writes
# the profile a web server would write, runs the program on it and prints the
# response file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run

cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/run -j "$(nproc)"

request_dir=$(mktemp -d)
trap 'rm -rf "$request_dir"' EXIT
cat > "$request_dir/request.ini" <<PROFILE
[CGI]
Request Protocol=HTTP/1.0
Request Method=GET
Executable Path=/cgi-win/sample.exe
Server Software=webcraft-example
Server Name=localhost
Server Port=8080
CGI Version=CGI/1.3a (Win)
Remote Address=127.0.0.1

[System]
GMT Offset=0
Output File=$request_dir/response.out
Content File=$request_dir/request.content
Debug Mode=No
PROFILE
build/run/bin/sample "$request_dir/request.ini"
cat "$request_dir/response.out"
