#!/bin/sh
# Usage: wine_session.sh PREFIX
# Makes the Wine prefix once (PREFIX, unless WINEPREFIX names another) and
# starts a wineserver that stays up for a while after its last program, so
# that the test programs started one after another share it. It ends by
# itself: other tests may be using the same prefix at the end of the run.
set -eu
: "${WINEPREFIX:=$1}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init </dev/null >/dev/null 2>&1 || true
  wineserver --wait || true
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wineboot made no prefix in $WINEPREFIX" >&2
    exit 1
  fi
fi
# Status 2 means a server of this prefix is running already, which serves.
status=0
wineserver -p30 </dev/null >/dev/null 2>&1 || status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 2 ]; then
  echo "wineserver -p30 failed with status $status" >&2
  exit 1
fi
