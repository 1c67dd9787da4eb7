#!/usr/bin/env bash
# Installs what is missing, builds, and starts the installer helper ksh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [ -x build/bin/ksh ]; then
  exec build/bin/ksh "$@"
fi
echo "run: build/bin/ksh is not built yet; the libraries are in build/bin"
