#!/bin/sh
# Inside the X session: runs DataCheck from ksh's module list, chooses the one instance it
# finds, keeps the results page of the failed connection as $DATACHECK_RESULTS once it shows,
# then goes on to the closing page. KSH_PID names the running ksh; DATACHECK_GRAB is the
# screen grabber.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
sh "$here/run_datacheck.sh"
wizard=$(timeout 60 xdotool search --sync --onlyvisible --name "Database Information Wizard" |
    head -n 1)
# The search ends on the selection page: its one row is clicked until it shows selected (the
# selection's colour).
tries=0
until xdotool mousemove --window "$wizard" 38 137 click 1 &&
    QT_QPA_PLATFORM=xcb "$DATACHECK_GRAB" "$DATACHECK_RESULTS" 48 140 198 1; do
    tries=$((tries + 1))
    [ "$tries" -lt 30 ] || exit 1
done
# Next: the analysis; its results page shows the mark of the results page.
xdotool mousemove --window "$wizard" 355 342 click 1
QT_QPA_PLATFORM=xcb "$DATACHECK_GRAB" "$DATACHECK_RESULTS" 20 150 60 60
# Next twice: the report page, then the closing page.
xdotool mousemove --window "$wizard" 355 342 click 1
xdotool mousemove --window "$wizard" 355 342 click 1
