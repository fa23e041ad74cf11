# Shared by the tests that run the Windows install program under Wine.
# Usage: source it with the Windows programs' folder and an artifact folder.
#   bin_dir   holds install.exe and loader_test_setup.exe
#   artifacts receives the test's screenshots and logs (made afresh)

bin_dir=$(cd "$1" && pwd)
artifacts=$2
rm -rf "$artifacts"
mkdir -p "$artifacts"
artifacts=$(cd "$artifacts" && pwd)
work="$artifacts/machine"
mkdir -p "$work"

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# A prefix of the loader's own, beside the artifacts, made once: its windows
# need a Wine desktop on this test's X server, and a prefix shared with
# programs started without a display may have set its desktop up without
# one. So this prefix's server is started by these tests only and ended by
# each of them.
export WINEPREFIX="$(dirname "$artifacts")/wineprefix"
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  DISPLAY= wineboot --init >/dev/null 2>&1 || true
  wineserver --wait || true
fi

xvfb_pid=""
loader_pid=""
wine_tests_dir="$(dirname "${BASH_SOURCE[0]}")/../../tests/wine"
cleanup() {
  if [[ -n "$loader_pid" ]]; then kill "$loader_pid" 2>/dev/null || true; fi
  sh "$wine_tests_dir/end_wine_session.sh" "$WINEPREFIX" || true
  if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The Wine name of a Unix path (Wine's Z: drive is the Unix root).
windows_path() {
  printf 'Z:%s' "${1//\//\\}"
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# An X server of our own on a free display; DISPLAY points at it afterwards.
start_xvfb() {
  Xvfb -displayfd 1 -screen 0 800x600x24 -nolisten tcp \
    >"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  wait_for 20 test -s "$work/display" || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$work/display")"
}

# The source folder as on a distribution disk: the loader, the companion,
# and, unless told "without-setup", the setup program.
make_source() {
  mkdir -p "$work/source"
  cp "$bin_dir/install.exe" "$work/source/INSTALL.EXE"
  head -c 1500 /dev/urandom >"$work/source/OVDEL.OIX"
  if [[ "${1:-}" != without-setup ]]; then put_setup_program; fi
}

put_setup_program() {
  cp "$bin_dir/loader_test_setup.exe" "$work/source/OVINST.OIX"
}

# The folder on drive C: that the loader is started in, while its TEMP is
# on another drive: probing TEMP must not move C:'s current directory.
start_directory='C:\windows'

# Starts the loader in the background from $start_directory, with TEMP set
# to $1 and TMP unset. Wine takes both from its registry, not from Unix. The
# loader is started straight from Unix, not from a batch file, so that its
# environment holds no "=C:" entry naming C:'s current directory, as
# Windows Explorer starts a program.
start_loader() {
  local temp=$1
  wine reg add 'HKCU\Environment' /v TEMP /d "$temp" /f >/dev/null 2>&1 ||
    fail "cannot set TEMP in the registry"
  wine reg delete 'HKCU\Environment' /v TMP /f >/dev/null 2>&1 || true
  (cd "$WINEPREFIX/drive_c/windows" && exec wine "$work/source/INSTALL.EXE") \
    >"$work/wine.log" 2>&1 &
  loader_pid=$!
}

# Checks that the Unix folder $1 holds both copies and that the setup
# program ran from there with the command line "$2\OVINST.EXE /P <source>",
# $2 being the target as the loader names it and <source> the loader's own
# folder in upper case, in the directory the loader was started in.
expect_placed_in() {
  local target=$1 target_name=$2
  wait_for 60 test -f "$target/SETUP.LOG" ||
    fail "the setup program did not run in $target"
  cmp -s "$bin_dir/loader_test_setup.exe" "$target/OVINST.EXE" ||
    fail "OVINST.EXE is not the setup program"
  cmp -s "$work/source/OVDEL.OIX" "$target/OVDEL.EXE" ||
    fail "OVDEL.EXE is not the companion"
  local source_name want have
  source_name=$(windows_path "$work/source" | tr '[:lower:]' '[:upper:]')
  want="$target_name\\OVINST.EXE /P $source_name"
  have=$(sed -n 1p "$target/SETUP.LOG")
  [[ "$have" == "$want" ]] || fail "command line: have '$have', want '$want'"
  echo "setup program ran: $have"
  have=$(sed -n 2p "$target/SETUP.LOG")
  [[ "${have,,}" == "${start_directory,,}" ]] ||
    fail "working directory: have '$have', want '$start_directory'"
}
