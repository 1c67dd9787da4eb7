#!/bin/sh
# The real ksh under Xvfb with the real plug-in modules of build/bin/Modules: two screenshots
# kept as test artefacts, the module list (datacheck-xvfb-modules.png) and DataCheck run from it
# to its results page (datacheck-xvfb-results.png).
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
trap 'rm -rf "$work"' EXIT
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
