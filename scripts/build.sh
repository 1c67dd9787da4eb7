#!/usr/bin/env bash
# Configures and builds the project into build/ (programs and libraries in build/bin).
# Extra arguments go to cmake's configure step, e.g. -DKORVAN_SANITIZE=thread.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${KORVAN_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja "$@"
cmake --build "$build_dir" ${KORVAN_BUILD_TARGETS:+--target $KORVAN_BUILD_TARGETS}
