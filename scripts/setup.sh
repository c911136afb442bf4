#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need on a Debian machine.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev fonts-dejavu-core
  sox libsox-fmt-all mame-tools python3 python3-pil python3-numpy python3-scipy python3-matplotlib time
  zsh bash-completion desktop-file-utils man-db dpkg-dev parallel strace
  libsndfile1-dev qt6-translations-l10n python3-jsonschema
  portaudio19-dev pulseaudio pulseaudio-utils libasound2-plugins
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
