#!/usr/bin/env bash
# The Windows install program places itself without asking: TEMP has room,
# so both files are copied there and the setup program runs from there.
set -euo pipefail
source "$(dirname "$0")/wine_common.sh"

start_xvfb
make_source
mkdir -p "$work/temp"
start_loader "$(windows_path "$work/temp")"
expect_placed_in "$work/temp" "$(windows_path "$work/temp")"
wait "$loader_pid" || fail "the loader's start failed"
loader_pid=""
