#!/usr/bin/env bash
# A checkout that the programs' user nobody cannot pass builds where nobody
# can reach the programs, and stays as closed as it was; any other builds in
# its own build/ folder.
#
#   scripts/build-root_test.sh SCRIPTS_DIR
set -euo pipefail
scripts=$1
work=$(mktemp -d -t webcraft-build-root-XXXXXX)
outside=
cleanup() {
  rm -rf "$work"
  if [[ $outside == /var/tmp/webcraft-build-* ]]; then rm -rf "$outside"; fi
}
trap cleanup EXIT
fail() { echo "build-root: $*" >&2; exit 1; }

checkout_in() {
  mkdir -p "$1"
  touch "$1/CMakeLists.txt"
}
root_of() { (cd "$1" && source "$scripts/build-root.sh" && echo "$build"); }

chmod 0711 "$work"
checkout_in "$work/open/checkout"
[[ $(root_of "$work/open/checkout") == "$work/open/checkout/build" ]] ||
  fail "a checkout that nobody can pass does not build in place"

if [[ $(id -u) -ne 0 ]]; then
  echo "build-root: only root's programs run as nobody; the private checkout is not tried"
  exit 0
fi
mkdir -m 0700 "$work/private"
checkout_in "$work/private/checkout"
outside=$(root_of "$work/private/checkout")
[[ $outside == /var/tmp/webcraft-build-* ]] || fail "a private checkout builds in $outside"
runuser -u nobody -- test -x "$outside" || fail "nobody cannot pass $outside"
[[ $(readlink -f "$work/private/checkout/build") == "$outside" ]] ||
  fail "build/ does not point to $outside"
[[ $(root_of "$work/private/checkout") == "$outside" ]] || fail "a second run builds elsewhere"
[[ $(stat -c %a "$work/private") == 700 ]] || fail "the private folder was opened"
echo "build-root: ok"
