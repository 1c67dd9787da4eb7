#!/usr/bin/env bash
# Installs what is missing, builds everything, starts the test services and runs every test,
# then runs the thread-sensitive core tests again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# CI keeps line tables only: enough for backtraces and sanitizer reports, and much quicker to
# build on a small machine. A developer's build keeps full debug information: the defaults are
# set again, as scripts/run.sh may have configured build/ with line tables only.
build_flags=()
if [ "${CI:-}" = true ]; then
  build_flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
               -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
else
  build_flags=(-UCMAKE_CXX_FLAGS_RELWITHDEBINFO -UCMAKE_C_FLAGS_RELWITHDEBINFO)
fi
# Precompiled headers back to their default (off for GCC 12), so that every warning is an error
# here whatever scripts/run.sh chose.
scripts/build.sh -UKORVAN_PCH "${build_flags[@]}"

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

cleanup=()
trap 'for c in "${cleanup[@]}"; do eval "$c"; done' EXIT
for service in scripts/test-services/*.sh; do
  [ -e "$service" ] || continue
  # Each service script prints shell assignments (exported variables) on start, and the
  # lines that take them back on stop.
  eval "$(bash "$service" start)"
  cleanup+=("eval \"\$(bash $service stop)\"")
done

ctest --test-dir build --output-on-failure -j "$jobs"

# Thread-sensitive tests, once more under ThreadSanitizer (listed in scripts/tsan-tests).
targets=$(grep -v '^#' scripts/tsan-tests | awk 'NF {print $1}' | tr '\n' ' ')
labels=$(grep -v '^#' scripts/tsan-tests | awk 'NF {print $2}' | sort -u | paste -sd '|')
if [ -n "$targets" ]; then
  # Precompiled headers halve this second compile. Its warnings are the main build's: there
  # every file was already compiled with warnings as errors, and the few warnings GCC 12 can
  # no longer tell apart with precompiled headers (see cmake/KorvanPch.cmake) stay warnings here.
  KORVAN_BUILD_DIR=build-tsan KORVAN_BUILD_TARGETS="$targets" \
    scripts/build.sh -DKORVAN_SANITIZE=thread -DKORVAN_BENCH=OFF -DKORVAN_PCH=ON "${build_flags[@]}"
  # Programs run under Xvfb are not built there; they ran above.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/sanitizer/tsan.supp" \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L "^($labels)\$" -LE '^xvfb$'
fi
