#!/bin/sh
# Usage: end_wine_session.sh PREFIX
# Ends the wineserver of the prefix (PREFIX, unless WINEPREFIX names another)
# and removes the folder that Wine made for its socket in the temp directory
# (wine-XXXXXX, named in PREFIX/wineserver), which Wine itself leaves behind.
# The next session makes a new one.
set -eu
: "${WINEPREFIX:=$1}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
pointer="$WINEPREFIX/wineserver"
[ -f "$pointer" ] || exit 0
wineserver -k </dev/null >/dev/null 2>&1 || true
wineserver -w </dev/null >/dev/null 2>&1 || true
name=$(cat "$pointer")
# Only a folder of the name Wine gives, and of this user.
case "$name" in
  wine-??????) ;;
  *) exit 0 ;;
esac
folder="${TMPDIR:-/tmp}/$name"
if [ -d "$folder" ] && [ ! -L "$folder" ] && [ -O "$folder" ]; then
  rm -rf "$folder"
fi
rm -f "$pointer"
