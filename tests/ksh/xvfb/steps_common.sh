# Shared by the step scripts: the window of the ksh named by KSH_PID, focused by a click on the
# empty end of its menu bar, and a wait for the number of its windows on screen.

ksh_window() {
    timeout 60 xdotool search --sync --onlyvisible --pid "$KSH_PID" | head -n 1
}

focus_ksh() {
    xdotool mousemove --window "$1" 340 10 click 1
}

# Waits (at most 60 s) until at least $1 windows of ksh show: menus and dialogs are windows.
wait_for_windows() {
    tries=0
    while [ "$(xdotool search --onlyvisible --pid "$KSH_PID" 2>/dev/null | wc -l)" -lt "$1" ]; do
        tries=$((tries + 1))
        [ "$tries" -le 600 ] || return 1
        sleep 0.1
    done
}
