#!/bin/sh
# The real ksh under Xvfb with the built LinkScout plug-in in its Modules folder; the screen is
# kept as the test artefact ksh-linkscout-xvfb.png once the plug-in's picture is drawn.
# ksh_linkscout_screenshot.sh <ksh> <LinkScout.so> <grab_screen> <artefact folder> <xvfb runner>
# Exit 77 (skipped) when xvfb-run is not installed.
set -eu

ksh=$1 module=$2 grab=$3 artefacts=$4 runner=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/Modules"
cp "$module" "$work/Modules/LinkScout.so"
cp "$(dirname "$module")/LinkScout.mld" "$work/Modules/LinkScout.mld"

# The plug-in's picture: a connector in (30, 158, 140).
sh "$runner" "$ksh" "$work" "$grab" "$artefacts/ksh-linkscout-xvfb.png" 30 158 140
