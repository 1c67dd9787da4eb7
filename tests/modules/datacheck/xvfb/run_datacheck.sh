#!/bin/sh
# Inside the X session: finds DataCheck in ksh's module list by its name, runs it and presses
# Next on its welcome page. KSH_PID names the running ksh.
set -eu
window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$KSH_PID" | head -n 1)
xdotool mousemove --window "$window" 300 150 click 1
xdotool type --delay 50 "Database"
xdotool key Return
wizard=$(timeout 60 xdotool search --sync --onlyvisible --name "Database Information Wizard" |
    head -n 1)
xdotool mousemove --window "$wizard" 250 150 click 1
xdotool key Return
