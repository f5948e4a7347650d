#!/usr/bin/env bash
# Installs whatever the build needs that is missing (Debian 12), as root or with sudo.
set -euo pipefail
PACKAGES=(
  build-essential g++ clang lld libclang-rt-14-dev cmake ninja-build ccache pkg-config git
  libboost-dev libboost-thread-dev libboost-system-dev libboost-filesystem-dev
  libboost-date-time-dev libboost-locale-dev
  libcrypto++-dev libssl-dev libprotobuf-dev protobuf-compiler libjsoncpp-dev libcurl4-openssl-dev
  libminizip-dev zlib1g-dev libplist-dev
  libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev
  # What the tests' independent cross-checks run (a missing one fails them under CI=true).
  python3 python3-cryptography openssl
)
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
