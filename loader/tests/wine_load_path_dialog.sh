#!/usr/bin/env bash
# The load path dialog, driven as a person would: the automatic placement
# fails because the setup program is missing from the loader's folder
# (message 11, answered with Enter); the setup program is then put there, a
# path that names no directory (C:\\) is refused with a message; a good path
# is typed and Retry pressed, and the setup program runs from that path.
# Screenshots of the messages and of the dialog are kept as artifacts.
set -euo pipefail
source "$(dirname "$0")/wine_common.sh"

# Visible windows of the loader that have a size of their own (not the
# desktop, not Wine's 1x1 helpers), one id a line.
dialog_windows() {
  local window geometry
  for window in $(xdotool search --onlyvisible --name '^$' 2>/dev/null); do
    geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
    [[ "$geometry" == 1x1 || "$geometry" == 800x600 ]] || echo "$window"
  done
}

message_box() {
  xdotool search --onlyvisible --name '^Orvane Install Loader$' 2>/dev/null |
    head -n1
}

message_box_shown() {
  [[ -n "$(message_box)" ]]
}

message_box_gone() {
  ! message_box_shown
}

new_dialog_other_than() {
  local window
  for window in $(dialog_windows); do
    [[ "$window" == "$1" ]] || { echo "$window"; return 0; }
  done
  return 1
}

start_xvfb
make_source without-setup
mkdir -p "$work/temp"
start_loader "$(windows_path "$work/temp")"

wait_for 60 message_box_shown || fail "no message box appeared"
box=$(message_box)
loading=$(dialog_windows | head -n1)
import -window root "$artifacts/message-11.png"
text=$(xdotool getwindowname "$box")
[[ "$text" == "Orvane Install Loader" ]] || fail "box caption '$text'"
[[ -f "$work/temp/OVDEL.EXE" ]] || fail "the companion was not copied to TEMP"
[[ ! -f "$work/temp/SETUP.LOG" ]] || fail "a setup program ran"
# The box stands over the loading dialog that owns it; moved aside, it
# uncovers that dialog, which the box's own message loop repaints.
timeout 10 xdotool windowmove --sync "$box" 0 0 || true
sleep 0.5
import -window root "$artifacts/loading-dialog.png"
timeout 10 xdotool windowfocus --sync "$box" || true
xdotool key Return

wait_for 30 new_dialog_other_than "$loading" >/dev/null ||
  fail "the load path dialog did not appear"
dialog=$(new_dialog_other_than "$loading")
put_setup_program
timeout 10 xdotool windowfocus --sync "$dialog" || true

# C:\\ keeps one backslash after the first is taken off, so it names no
# directory that can be made and is refused (message 15); C: and C:\ would
# mean the root of the drive.
root_copy="$WINEPREFIX/drive_c/OVINST.EXE"
rm -f "$root_copy" "$WINEPREFIX/drive_c/OVDEL.EXE" "$WINEPREFIX/drive_c/SETUP.LOG"
xdotool type --delay 5 'C:\\'
xdotool key Return
wait_for 30 message_box_shown || fail "C:\\\\ was not refused"
import -window root "$artifacts/message-15.png"
[[ ! -e "$root_copy" ]] || fail "C:\\\\ was taken for the root of C:"
timeout 10 xdotool windowfocus --sync "$(message_box)" || true
xdotool key Return
wait_for 30 message_box_gone || fail "the message box did not close"
timeout 10 xdotool windowfocus --sync "$dialog" || true
# The field keeps what was typed; take it away.
xdotool key End BackSpace BackSpace BackSpace BackSpace

# Typed in lower case: the field upper-cases it, and Wine's Z: drive finds
# the folders whatever their case.
typed=$(windows_path "$work/typed/sub")
xdotool type --delay 5 "$typed"
sleep 0.5
import -window root "$artifacts/load-path-dialog.png"
xdotool key Return

upper=$(printf '%s' "$typed" | tr '[:lower:]' '[:upper:]')
expect_placed_in "$work/TYPED/SUB" "$upper"
wait_for 30 sh -c "! kill -0 $loader_pid 2>/dev/null" ||
  fail "the loader did not end after the launch"
loader_pid=""
