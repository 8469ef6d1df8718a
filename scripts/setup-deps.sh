#!/usr/bin/env bash
# Installs what building, running and testing Mirevo needs on Debian 12.
set -euo pipefail
packages=(
  build-essential g++ cmake ninja-build pkg-config clang-format
  nlohmann-json3-dev libboost-dev libfmt-dev libcurl4-openssl-dev libssl-dev libpng-dev
  libgtest-dev libgmock-dev
  libsodium-dev minisign openssl
  chromium espeak-ng sox
  python3
)
# The pages are built with Node.js 20 or newer; the machines come with it, a bare Debian gets its own.
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)
# `setup-deps.sh windows` adds what the Windows build and its tests under Wine need.
if [ "${1:-}" = windows ]; then
  # libsodium is built for Windows from Debian's source package (dpkg-dev
  # unpacks it, the autotools make its configure script).
  packages+=(g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth xdotool dpkg-dev autoconf automake libtool)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
