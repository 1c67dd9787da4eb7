#!/bin/sh
# The real ksh under Xvfb with the test plug-ins in its Modules folder; the screen is kept as
# the test artefact ksh-xvfb.png once the module list is drawn.
# ksh_screenshot.sh <ksh> <test module folder> <grab_screen> <artefact folder>
# Exit 77 (skipped) when xvfb-run is not installed.
set -eu

ksh=$1 modules=$2 grab=$3 artefacts=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/Modules"
cp "$modules/ksh_test_full.so" "$work/Modules/full.so"
cp "$modules/ksh_test_images.so" "$work/Modules/images.so"
cp "$modules/ksh_test_long.so" "$work/Modules/long.so"
cp "$modules/ksh_test_configure.so" "$work/Modules/configure.so"
cp "$modules/ksh_test_nosmall.so" "$work/Modules/nosmall.so"
echo "not a shared object" >"$work/Modules/broken.so"

# The picture of ksh_test_full: a blue disc.
sh "$(dirname "$0")/ksh_xvfb_run.sh" "$ksh" "$work" "$grab" "$artefacts/ksh-xvfb.png" 40 90 220
