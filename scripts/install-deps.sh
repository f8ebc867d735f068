#!/usr/bin/env bash
# Installs every build, test and run dependency by Debian package name. Idempotent.
set -euo pipefail
pkgs=(
  build-essential cmake pkg-config
  libboost-dev libjsoncpp-dev libcurl4-openssl-dev libxml2-dev
  libssl-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-libav
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  python3 binutils gdb clang-14
  openssl zlib1g-dev ffmpeg
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
