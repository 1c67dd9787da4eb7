#!/usr/bin/env bash
# Installs what is missing, builds ksh and its modules (with the libraries they load, no tests
# or benchmarks), and starts ksh. Arguments go to ksh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# A new build folder gets precompiled headers and line tables only: about half the build time
# on a small machine. A folder configured before keeps its settings (scripts/test.sh sets its
# own each time).
build_flags=()
if [ ! -f build/build.ninja ]; then
  build_flags=(-DKORVAN_PCH=ON
               -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
               -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
fi
KORVAN_BUILD_TARGETS="ksh ksh_modules" scripts/build.sh "${build_flags[@]}"
exec build/bin/ksh "$@"
