#!/bin/sh
# The real ksh under Xvfb with the test plug-ins in its Modules folder; the screen is kept as
# the test artefact ksh-xvfb.png once the module list is drawn.
# ksh_screenshot.sh <ksh> <test module folder> <grab_screen> <artefact folder>
# Exit 77 (skipped) when xvfb-run is not installed.
set -eu

if [ "${1:-}" = "--inside" ]; then
    shift
    folder=$1 grab=$2 out=$3
    QT_QPA_PLATFORM=xcb "$folder/ksh" &
    ksh=$!
    rc=0
    # The picture of ksh_test_full: a blue disc.
    QT_QPA_PLATFORM=xcb "$grab" "$out" 40 90 220 60 || rc=$?
    kill "$ksh" 2>/dev/null || true
    wait "$ksh" 2>/dev/null || true
    exit "$rc"
fi

ksh=$1 modules=$2 grab=$3 artefacts=$4
if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "xvfb-run is not installed: skipped"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/Modules" "$work/settings" "$artefacts"
# ksh lists the Modules folder beside its own file, so it runs from a copy.
cp "$ksh" "$work/ksh"
cp "$modules/ksh_test_full.so" "$work/Modules/full.so"
cp "$modules/ksh_test_images.so" "$work/Modules/images.so"
cp "$modules/ksh_test_long.so" "$work/Modules/long.so"
cp "$modules/ksh_test_configure.so" "$work/Modules/configure.so"
cp "$modules/ksh_test_nosmall.so" "$work/Modules/nosmall.so"
echo "not a shared object" >"$work/Modules/broken.so"

export KORVAN_USER_SETTINGS_DIR="$work/settings"
LD_LIBRARY_PATH="$(dirname "$ksh")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export LD_LIBRARY_PATH
xvfb-run -a -s "-screen 0 640x480x24" \
    sh "$0" --inside "$work" "$grab" "$artefacts/ksh-xvfb.png"
