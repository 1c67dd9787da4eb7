#!/usr/bin/env bash
# Installs what is missing, builds ksh and its modules (with the libraries they load, no tests
# or benchmarks), and starts ksh. Arguments go to ksh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
KORVAN_BUILD_TARGETS="ksh ksh_modules" scripts/build.sh
exec build/bin/ksh "$@"
