#!/bin/sh
# Presses F1 in ksh's main window, as a person asking for help would.
set -eu
. "$(dirname "$0")/steps_common.sh"
window=$(ksh_window)
focus_ksh "$window"
xdotool key F1
wait_for_windows 2
# The desktop titles the help window by its page, not like the main window.
timeout 60 xdotool search --all --sync --onlyvisible --pid "$KSH_PID" --name '^Help: the main window$' >/dev/null
