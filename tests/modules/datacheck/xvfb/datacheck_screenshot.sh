#!/bin/sh
# The real ksh under Xvfb with the real plug-in modules of build/bin/Modules: screenshots kept
# as test artefacts, the module list (datacheck-xvfb-modules.png), DataCheck run from it to its
# results page (datacheck-xvfb-results.png), and a run whose connection fails: its results page
# with the reason (datacheck-xvfb-connection-failed.png) and the closing page after it
# (datacheck-xvfb-end-failed.png).
# datacheck_screenshot.sh <ksh> <grab_screen> <artefact folder> <xvfb runner>
# Exit 77 (skipped) when xvfb-run or xdotool is not installed.
set -eu

ksh=$1 grab=$2 artefacts=$3 runner=$4
here=$(cd "$(dirname "$0")" && pwd)
# Builds of a few targets only (the sanitizer runs) have no host program.
if [ ! -x "$ksh" ] || [ ! -x "$grab" ]; then
    echo "ksh is not built here: skipped"
    exit 77
fi
if ! command -v xdotool >/dev/null 2>&1; then
    echo "xdotool is not installed: skipped"
    exit 77
fi

bin=$(dirname "$ksh")
work=$(mktemp -d)
failed=$(mktemp -d)
trap 'rm -rf "$work" "$failed"' EXIT
mkdir -p "$work/Modules" "$work/system"
cp "$bin"/Modules/*.so "$bin"/Modules/*.mld "$work/Modules/"
# The installation's database driver; no SQL Server instance on this computer.
printf '[Software\\Korvan\\DataGate]\nDriver=FreeTDS\n' >"$work/system/datagate.ini"
chmod 600 "$work/system/datagate.ini"
export KORVAN_SYSTEM_SETTINGS_DIR="$work/system"

# DataCheck's picture: the blue of its database.
sh "$runner" "$ksh" "$work" "$grab" "$artefacts/datacheck-xvfb-modules.png" 70 110 170
# The results page's mark.
sh "$runner" "$ksh" "$work" "$grab" "$artefacts/datacheck-xvfb-results.png" 20 150 60 \
    "$here/run_datacheck.sh"

# The installation names one instance, on a port where nothing listens.
mkdir -p "$failed/Modules" "$failed/system"
cp "$bin"/Modules/*.so "$bin"/Modules/*.mld "$failed/Modules/"
printf '[Software\\Korvan\\DataGate]\nDriver=FreeTDS\nPort=1\n' >"$failed/system/datagate.ini"
chmod 600 "$failed/system/datagate.ini"
printf '[SOFTWARE\\Maltrow\\KorvanNet 2.5]\nOwnDatabaseInstance=127.0.0.1\\MAIN\n' \
    >"$failed/system/system.ini"
# The closing page's picture: the grey of its database.
KORVAN_SYSTEM_SETTINGS_DIR="$failed/system" DATACHECK_GRAB="$grab" \
    DATACHECK_RESULTS="$artefacts/datacheck-xvfb-connection-failed.png" \
    sh "$runner" "$ksh" "$failed" "$grab" "$artefacts/datacheck-xvfb-end-failed.png" 200 200 215 \
    "$here/run_datacheck_failed.sh"
