#!/bin/sh
# The 4 x 4 template under Xvfb; the screen is kept as the artefact video-template-4x4.png.
# template_screenshot.sh <template_screenshot> <artefact folder>
# Exit 77 (skipped) when xvfb-run is not installed.
set -eu
tool=$1 artefacts=$2
if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "xvfb-run is not installed: skipped"
    exit 77
fi
mkdir -p "$artefacts"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 800x640x24" "$tool" "$artefacts/video-template-4x4.png"
