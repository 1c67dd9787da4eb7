#!/bin/sh
# End to end: the real ksh under Xvfb with the built LinkScout plug-in shows the converter's
# configuration and runs an analysis and a response test on the line simulators, a screenshot
# of each page kept as a test artefact (linkscout-e2e-ports.png, -converter.png,
# -controllers.png, -test.png), on a screen of 1280 x 1024.
# linkscout_e2e.sh <ksh> <LinkScout.so> <grab_screen> <linkscout_line_sims> <artefact folder>
#                  <xvfb runner>
# Exit 77 (skipped) when xvfb-run or xdotool is not installed or ksh is not built.
set -eu

ksh=$1 module=$2 grab=$3 sims=$4 artefacts=$5 runner=$6
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -x "$ksh" ] || [ ! -x "$grab" ] || [ ! -x "$sims" ]; then
    echo "ksh is not built here: skipped"
    exit 77
fi
if ! command -v xdotool >/dev/null 2>&1; then
    echo "xdotool is not installed: skipped"
    exit 77
fi

work=$(mktemp -d)
sims_pid=
cleanup() {
    if [ -n "$sims_pid" ]; then
        kill "$sims_pid" 2>/dev/null || true
        wait "$sims_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/Modules" "$work/help" "$work/system" "$work/settings" "$work/sims"
cp "$module" "$work/Modules/LinkScout.so"
cp "$(dirname "$module")/LinkScout.mld" "$work/Modules/LinkScout.mld"
cp "$(dirname "$module")"/../help/*.htm "$work/help/"

mkfifo "$work/sims/command" "$work/sims/reply"
"$sims" "$work/sims" &
sims_pid=$!
read -r ports <"$work/sims/reply"

# Only the simulators' lines, few addresses, short read time-outs.
printf '[Software\\Korvan\\SerialPorts]\nScanSystem=False\n' >"$work/system/system.ini"
printf '[Software\\Korvan\\KSH\\LinkScout]\nNubmer_of_Cnt=2\nCount_of_Test=20\nReadTimeout=100\n' \
    >"$work/settings/user.ini"
export KORVAN_SYSTEM_SETTINGS_DIR="$work/system"
export KORVAN_EXTRA_SERIAL_PORTS="$ports"
export LINKSCOUT_GRAB="$grab" LINKSCOUT_SHOTS="$artefacts" LINKSCOUT_SIMS="$work/sims"
export KSH_XVFB_SCREEN=1280x1024
mkdir -p "$artefacts"

# The test page's screen is the runner's last picture (the window colour is always there).
sh "$runner" "$ksh" "$work" "$grab" "$artefacts/linkscout-e2e-test.png" 239 239 239 \
    "$here/linkscout_e2e_steps.sh"
