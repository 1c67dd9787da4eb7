#!/bin/sh
# Runs a copy of ksh under Xvfb beside a prepared Modules folder and keeps the screen as a PNG
# once a colour shows on it.
# ksh_xvfb_run.sh <ksh> <work folder with Modules/> <grab_screen> <out.png> <red> <green> <blue>
#                 [steps]
# steps: a shell script run in the X session before the screen is watched (KSH_PID names ksh),
# to work the program as a person would. KSH_XVFB_SCREEN: the screen's size (640x480).
# Exit 77 (skipped) when xvfb-run is not installed.
set -eu

if [ "${1:-}" = "--inside" ]; then
    shift
    folder=$1 grab=$2 out=$3 red=$4 green=$5 blue=$6 steps=${7:-}
    QT_QPA_PLATFORM=xcb "$folder/ksh" &
    ksh=$!
    rc=0
    if [ -n "$steps" ]; then
        KSH_PID=$ksh sh "$steps" || rc=$?
    fi
    if [ "$rc" -eq 0 ]; then
        QT_QPA_PLATFORM=xcb "$grab" "$out" "$red" "$green" "$blue" 60 || rc=$?
    fi
    kill "$ksh" 2>/dev/null || true
    wait "$ksh" 2>/dev/null || true
    exit "$rc"
fi

ksh=$1 work=$2 grab=$3 out=$4 red=$5 green=$6 blue=$7 steps=${8:-}
if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "xvfb-run is not installed: skipped"
    exit 77
fi

mkdir -p "$work/settings" "$(dirname "$out")"
# ksh lists the Modules folder beside its own file, so it runs from a copy.
cp "$ksh" "$work/ksh"
export KORVAN_USER_SETTINGS_DIR="$work/settings"
LD_LIBRARY_PATH="$(dirname "$ksh")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export LD_LIBRARY_PATH
xvfb-run -a -s "-screen 0 ${KSH_XVFB_SCREEN:-640x480}x24" \
    sh "$0" --inside "$work" "$grab" "$out" "$red" "$green" "$blue" "$steps"
