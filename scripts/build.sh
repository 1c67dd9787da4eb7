#!/usr/bin/env bash
# Configures and builds the project into build/ (programs and libraries in build/bin, tests in
# build/tests). KORVAN_BUILD_DIR names another folder, KORVAN_BUILD_TARGETS the targets to build
# (all by default). Configures only a folder not configured yet, or when arguments are given:
# they go to cmake's configure step, e.g. -DKORVAN_SANITIZE=thread. A configured folder
# re-runs cmake by itself when a CMake file changed.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${KORVAN_BUILD_DIR:-build}
if [ $# -gt 0 ] || [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja "$@"
fi
cmake --build "$build_dir" ${KORVAN_BUILD_TARGETS:+--target $KORVAN_BUILD_TARGETS}
