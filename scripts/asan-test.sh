#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UBSan into its own folder and runs every test
# there. Compiler from CC/CXX (gcc by default); the folder from KORVAN_BUILD_DIR
# (build-asan). Extra arguments go to ctest (e.g. -L net). ccache is used when installed.
# Not part of scripts/test.sh: a whole sanitized run is far beyond the CI time budget. With
# clang, Debian's clang and libclang-rt-14-dev must be installed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir=${KORVAN_BUILD_DIR:-build-asan}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build_dir" -G Ninja -DKORVAN_SANITIZE=address -DKORVAN_BENCH=OFF "${launcher[@]}" \
  ${CC:+-DCMAKE_C_COMPILER=$CC} ${CXX:+-DCMAKE_CXX_COMPILER=$CXX}
cmake --build "$build_dir" -j "${KORVAN_JOBS:-$(nproc)}"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:suppressions=$root/scripts/sanitizer/asan.supp"
export LSAN_OPTIONS="suppressions=$root/scripts/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$build_dir" --output-on-failure -j "${KORVAN_JOBS:-$(nproc)}" "$@"
