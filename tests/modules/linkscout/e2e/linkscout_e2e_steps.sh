#!/bin/sh
# Inside the X session: opens LinkScout from ksh's module list, keeps the port page, runs the
# analysis and keeps the controller page, then starts the response test; the runner keeps the
# test page. KSH_PID names the running ksh; LINKSCOUT_GRAB, LINKSCOUT_SHOTS and LINKSCOUT_SIMS
# come from linkscout_e2e.sh.
set -eu

grab() {
    QT_QPA_PLATFORM=xcb "$LINKSCOUT_GRAB" "$LINKSCOUT_SHOTS/$1" "$2" "$3" "$4" 60
}

# Presses a button of the dialog by its mnemonic and returns when the run it starts is over:
# the lines have fallen silent and the run's progress form is gone.
run() {
    echo quiet >"$LINKSCOUT_SIMS/command"
    xdotool mousemove --window "$dialog" 30 8 click 1
    xdotool key "$1"
    read -r answer <"$LINKSCOUT_SIMS/reply"
    if [ "$answer" != quiet ]; then
        echo "the run did not start" >&2
        exit 1
    fi
    timeout 30 sh -c "while xdotool search --onlyvisible --name '^$2\$' >/dev/null 2>&1; do :; done"
}

main=$(timeout 60 xdotool search --sync --onlyvisible --pid "$KSH_PID" | head -n 1)
xdotool mousemove --window "$main" 300 150 click 1
xdotool type --delay 50 "Controller"
xdotool key Return
dialog=$(timeout 60 xdotool search --sync --onlyvisible --name '^Controller information$' |
    head -n 1)

# The port page is painted once every port is probed: the line interface's picture shows.
grab linkscout-e2e-ports.png 40 110 200
run alt+a "Searching controllers"
# The controller page: the identified controllers' pictures.
grab linkscout-e2e-controllers.png 40 150 60
run alt+h "Checking responses"
