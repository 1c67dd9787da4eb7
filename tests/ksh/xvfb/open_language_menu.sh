#!/bin/sh
# Opens View > Language... of ksh by keyboard, as a person would: Alt+V, then L.
set -eu
. "$(dirname "$0")/steps_common.sh"
window=$(ksh_window)
focus_ksh "$window"
xdotool key alt+v
wait_for_windows 2
xdotool key l
wait_for_windows 3
