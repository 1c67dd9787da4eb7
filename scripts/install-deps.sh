#!/usr/bin/env bash
# Installs every Debian package the project needs to build and test. Idempotent.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev libgl-dev libxkbcommon-dev
  unixodbc unixodbc-dev odbc-postgresql tdsodbc postgresql-15 postgresql-client-15
  libturbojpeg0-dev libjpeg-turbo-progs libjpeg62-turbo-dev
  libpugixml-dev
  libcurl4-openssl-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  ffmpeg
  libsndfile1-dev libasound2-dev
  poppler-utils
  xvfb xauth
  clang libclang-rt-14-dev
  xdotool
  procps
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
