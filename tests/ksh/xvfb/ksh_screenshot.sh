#!/bin/sh
# The real ksh under Xvfb, installed as in build/bin (dictionary and help pages beside it) with
# the test plug-ins in its Modules folder; the screen is kept as a test artefact once what the
# test waits for is drawn.
# ksh_screenshot.sh <ksh> <test module folder> <grab_screen> <artefact folder>
#                   [<name.png> <red> <green> <blue> <steps>]
# Without the optional arguments: ksh-xvfb.png once the module list is drawn. Steps work the
# program first (see ksh_xvfb_run.sh) and need xdotool.
# KSH_XVFB_LANGUAGE: ksh starts in that language, as chosen at an earlier run, with the real
# plug-ins beside it in place of the test ones (their names are translated).
# Exit 77 (skipped) when xvfb-run, or xdotool for steps, is not installed.
set -eu

ksh=$1 modules=$2 grab=$3 artefacts=$4
# The picture of ksh_test_full: a blue disc.
name=${5:-ksh-xvfb.png} red=${6:-40} green=${7:-90} blue=${8:-220} steps=${9:-}
if [ -n "$steps" ] && ! command -v xdotool >/dev/null 2>&1; then
    echo "xdotool is not installed: skipped"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/Modules"
cp "$(dirname "$ksh")/KSH.mld" "$work/"
cp -r "$(dirname "$ksh")/help" "$work/"
if [ -n "${KSH_XVFB_LANGUAGE:-}" ]; then
    cp "$(dirname "$ksh")"/Modules/* "$work/Modules/"
    mkdir -p "$work/settings"
    printf '[Software\\Korvan\\KSH]\nLastLanguage=%s\n' "$KSH_XVFB_LANGUAGE" >"$work/settings/user.ini"
else
    cp "$modules/ksh_test_full.so" "$work/Modules/full.so"
    cp "$modules/ksh_test_images.so" "$work/Modules/images.so"
    cp "$modules/ksh_test_long.so" "$work/Modules/long.so"
    cp "$modules/ksh_test_configure.so" "$work/Modules/configure.so"
    cp "$modules/ksh_test_nosmall.so" "$work/Modules/nosmall.so"
    echo "not a shared object" >"$work/Modules/broken.so"
fi

sh "$(dirname "$0")/ksh_xvfb_run.sh" "$ksh" "$work" "$grab" "$artefacts/$name" \
    "$red" "$green" "$blue" "$steps"
