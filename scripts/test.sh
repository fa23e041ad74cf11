#!/usr/bin/env bash
# Builds natively, for Windows and with sanitizers, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
source scripts/build-root.sh

jobs=$(nproc)
export WINEDEBUG=-all
# Keep Wine's state inside the build tree and skip its Mono and Gecko
# installers, which would otherwise ask questions on first start.
export WINEPREFIX="$build/wine"
export WINEDLLOVERRIDES="mscoree,mshtml="

echo "== Windows build"
cmake -S . -B "$build/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DWEBCRAFT_WERROR=ON >/dev/null
cmake --build "$build/windows" -j "$jobs"
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  wineboot --init >/dev/null 2>&1 || true
  sh tests/wine/end_wine_session.sh "$WINEPREFIX"
fi

echo "== Native build and tests (Wine runs included)"
cmake -S . -B "$build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWEBCRAFT_ALL_TESTS=ON -DWEBCRAFT_WERROR=ON \
  -DWEBCRAFT_WINDOWS_BIN_DIR="$build/windows/bin" >/dev/null
cmake --build "$build/release" -j "$jobs"
ctest --test-dir "$build/release" --output-on-failure -j "$jobs" --timeout 300

echo "== Sanitizer build and tests, bounded fuzz runs"
cmake -S . -B "$build/sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DWEBCRAFT_SANITIZE=ON -DWEBCRAFT_FUZZ=ON -DWEBCRAFT_WERROR=ON >/dev/null
cmake --build "$build/sanitize" -j "$jobs"
ctest --test-dir "$build/sanitize" --output-on-failure -j "$jobs" --timeout 300
