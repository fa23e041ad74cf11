#!/usr/bin/env bash
# Installs the Debian packages that a job needs: "run" for building and
# serving, "test" for that plus everything the tests use. Installs only what
# is missing, so a second run changes nothing. "windows" adds what serving the
# programs' Windows builds needs.
set -euo pipefail

# The main job builds the programs and the server, none of the tests; the
# build also writes the Debian package's manual pages and maintainer scripts.
run_packages=(
  build-essential cmake ninja-build pkg-config
  libmicrohttpd-dev
  help2man debhelper
)
# Serving the Windows builds of the programs through Wine.
windows_packages=(
  "${run_packages[@]}"
  g++-mingw-w64-x86-64 wine wine64
)
test_packages=(
  "${run_packages[@]}"
  clang libclang-rt-14-dev
  dpkg-dev file systemd unzip lintian logrotate
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-x86-64 wine wine64
  xvfb xauth xdotool imagemagick
  hyperfine wrk lighttpd
  nginx apache2 fcgiwrap
  chromium nodejs
)

case "${1:-}" in
  run) wanted=("${run_packages[@]}") ;;
  windows) wanted=("${windows_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  *) echo "usage: $0 run|windows|test" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
# Some Node.js builds bring npm themselves; Debian's own nodejs needs the npm
# package beside it.
if [[ "$1" == test ]] && ! command -v npm >/dev/null; then
  missing+=(npm)
fi
if ((${#missing[@]} > 0)); then
  as_root=()
  if [[ $(id -u) -ne 0 ]]; then
    as_root=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser test drives Debian's Chromium through playwright-core from npm
# (no browser download); install it as the lock file says, once.
if [[ "$1" == test ]]; then
  browser_dir="$(dirname "$0")/../host/browser"
  if [[ ! "$browser_dir/node_modules/.package-lock.json" -nt "$browser_dir/package-lock.json" ]]; then
    (cd "$browser_dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
