#!/bin/sh
# The real ksh under Xvfb with the real plug-in modules of build/bin/Modules: two screenshots
# kept as test artefacts, the module list (datacheck-xvfb-modules.png) and DataCheck run from it
# to its results page (datacheck-xvfb-results.png).
# datacheck_screenshot.sh <ksh> <grab_screen> <artefact folder>
# Exit 77 (skipped) when xvfb-run or xdotool is not installed.
set -eu

if [ "${1:-}" = "--inside" ]; then
    shift
    folder=$1 grab=$2 out=$3
    QT_QPA_PLATFORM=xcb "$folder/ksh" &
    ksh=$!
    trap 'kill "$ksh" 2>/dev/null || true; wait "$ksh" 2>/dev/null || true' EXIT
    window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$ksh" | head -n 1)
    # DataCheck's picture: the blue of its database.
    QT_QPA_PLATFORM=xcb "$grab" "$out/datacheck-xvfb-modules.png" 70 110 170 60
    # Into the module list, find the module by its name, run it.
    xdotool mousemove --window "$window" 300 150 click 1
    xdotool type --delay 50 "Database"
    xdotool key Return
    wizard=$(timeout 60 xdotool search --sync --onlyvisible --name "Database Information Wizard" |
        head -n 1)
    xdotool mousemove --window "$wizard" 250 150 click 1
    xdotool key Return
    # The results page's mark.
    QT_QPA_PLATFORM=xcb "$grab" "$out/datacheck-xvfb-results.png" 20 150 60 60
    exit 0
fi

ksh=$1 grab=$2 artefacts=$3
# Builds of a few targets only (the sanitizer runs) have no host program.
if [ ! -x "$ksh" ] || [ ! -x "$grab" ]; then
    echo "ksh is not built here: skipped"
    exit 77
fi
for tool in xvfb-run xdotool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is not installed: skipped"
        exit 77
    fi
done

bin=$(dirname "$ksh")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/Modules" "$work/settings" "$work/system" "$artefacts"
# ksh lists the Modules folder beside its own file, so it runs from a copy.
cp "$ksh" "$work/ksh"
cp "$bin"/Modules/*.so "$bin"/Modules/*.mld "$work/Modules/"
# The installation's database driver; no SQL Server instance on this computer.
printf '[Software\\Korvan\\DataGate]\nDriver=FreeTDS\n' >"$work/system/datagate.ini"
chmod 600 "$work/system/datagate.ini"

export KORVAN_USER_SETTINGS_DIR="$work/settings"
export KORVAN_SYSTEM_SETTINGS_DIR="$work/system"
LD_LIBRARY_PATH="$bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export LD_LIBRARY_PATH
xvfb-run -a -s "-screen 0 800x600x24" sh "$0" --inside "$work" "$grab" "$artefacts"
