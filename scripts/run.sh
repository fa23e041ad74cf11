#!/usr/bin/env bash
# The main job: builds the programs and the server (none of the tests) and
# serves the gateway programs with webcraft-serve on 127.0.0.1:8080 until
# stopped with Ctrl-C. Extra arguments go to webcraft-serve (see
# build/run/bin/webcraft-serve --help), e.g. --admin or --program-names,
# except a first argument --windows, which serves the programs' Windows
# builds through Wine instead of the native ones.
set -euo pipefail
cd "$(dirname "$0")/.."

windows=false
if [[ "${1:-}" == --windows ]]; then
  windows=true
  shift
fi

scripts/install-deps.sh run
source scripts/build-root.sh
cmake -S . -B "$build/run" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build/run" -j "$(nproc)"

programs=()
if $windows; then
  scripts/install-deps.sh windows
  cmake -S . -B "$build/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" >/dev/null
  cmake --build "$build/windows" -j "$(nproc)"
  # The prefix is made on the first start (some seconds) and kept.
  programs=(--programs "$build/windows/bin" --wine-prefix "$build/run/wine")
fi

# The server itself says where it listens, once it does: a --listen of
# the arguments, a host name or port 0 included.
echo
echo "Point a browser at the address below (the pizza order form is at"
echo "/cgi-win/pizza.exe there). Ctrl-C stops the server."
echo
exec "$build/run/bin/webcraft-serve" --listen 127.0.0.1:8080 "${programs[@]}" "$@"
