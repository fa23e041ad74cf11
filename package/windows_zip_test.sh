#!/usr/bin/env bash
# The zip of the Windows build: made by CPack, it holds the four programs,
# each stripped and a GUI program (so that a web server's start of one opens
# no console), and a readme with Windows line ends, and nothing else.
#   windows_zip_test.sh CPACK WINDOWS_BUILD_DIR OBJDUMP
set -euo pipefail
cpack=$1 build=$2 objdump=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/webcraft-zip-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$cpack" -G ZIP --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G ZIP"; }
zip=$(echo "$work"/package/webcraft-*.zip)
[[ -f $zip ]] || fail "no zip in $work/package"

listing=$(unzip -Z1 "$zip" | sed 's|^[^/]*/||' | sort | tr '\n' ' ')
[[ $listing == "README.txt install.exe pizza.exe sample.exe varview.exe " ]] ||
  fail "the zip holds: $listing"

unzip -q -j "$zip" -d "$work/files"
for program in install pizza sample varview; do
  exe=$work/files/$program.exe
  # Read whole first: grep -q stops reading early, and pipefail would count
  # objdump's broken pipe as a failure.
  symbols=$("$objdump" -t "$exe") sections=$("$objdump" -h "$exe") header=$("$objdump" -p "$exe")
  grep -qx 'no symbols' <<<"$symbols" || fail "$program.exe keeps its symbols"
  ! grep -q '\.debug' <<<"$sections" || fail "$program.exe keeps debugging sections"
  grep -q '^Subsystem.*(Windows GUI)' <<<"$header" || fail "$program.exe is no GUI program"
  grep -q "^$program.exe " "$work/files/README.txt" || fail "the readme does not name $program.exe"
done
[[ $(grep -c $'\r$' "$work/files/README.txt") == $(wc -l <"$work/files/README.txt") ]] ||
  fail "the readme has lines not ended by CR LF"
echo PASS
