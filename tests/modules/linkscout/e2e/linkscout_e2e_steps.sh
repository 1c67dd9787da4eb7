#!/bin/sh
# Inside the X session: opens LinkScout from ksh's module list, keeps the port page and the
# converter's configuration, runs the analysis and keeps the controller page, then runs the
# response test; the runner keeps the test page. KSH_PID names the running ksh; LINKSCOUT_GRAB,
# LINKSCOUT_SHOTS and LINKSCOUT_SIMS come from linkscout_e2e.sh.
set -eu

grab() {
    QT_QPA_PLATFORM=xcb "$LINKSCOUT_GRAB" "$LINKSCOUT_SHOTS/$1" "$2" "$3" "$4" 60
}

# The first visible window that xdotool finds with these search arguments, once it is there.
window() {
    found=$(timeout 60 xdotool search --sync --onlyvisible "$@" | head -n 1)
    if [ -z "$found" ]; then
        echo "no window: $*" >&2
        exit 1
    fi
    echo "$found"
}

# Returns once no window of this name is visible.
gone() {
    timeout 30 sh -c "while xdotool search --onlyvisible --name '^$1\$' >/dev/null 2>&1; do :; done"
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
    gone "$2"
}

main=$(window --pid "$KSH_PID")
xdotool mousemove --window "$main" 300 150 click 1
xdotool type --delay 50 "Controller"
xdotool key Return
dialog=$(window --name '^Controller information$')

# The port page is painted once every port is probed: the line interface's picture shows.
grab linkscout-e2e-ports.png 40 110 200
# The converter (the first row): its configuration view, every line switched off (red). Its
# button shares Alt+C with Close, so it is clicked.
xdotool mousemove --window "$dialog" 110 82 click 1
xdotool mousemove --window "$dialog" 236 324 click 1
view=$(window --name '^Configuration window$')
grab linkscout-e2e-converter.png 200 60 50
xdotool mousemove --window "$view" 10 10 click 1
xdotool key alt+o
gone "Configuration window"
run alt+a "Searching controllers"
# The controller page: the identified controllers' pictures.
grab linkscout-e2e-controllers.png 40 150 60
run alt+h "Checking responses"
