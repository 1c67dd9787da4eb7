#!/bin/sh
# The status and configuration view tests once more on an X server of Xvfb, each view's screen
# kept as <artefact folder>/linkscout-*-xvfb.png.
# views_xvfb.sh <test_linkscout_gui> <artefact folder>
# Exit 77 (skipped) when xvfb-run is not installed.
set -eu

tests=$1 artefacts=$2
if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "xvfb-run is not installed: skipped"
    exit 77
fi
mkdir -p "$artefacts"
KORVAN_VIEW_SCREENS=1 KORVAN_TEST_ARTIFACTS="$artefacts" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 640x480x24" "$tests" --gtest_filter='ViewFixture.*:-*MainWindow*'
