#!/usr/bin/env bash
# Installs whatever the build needs that is missing (Debian 12), as root or with sudo.
set -euo pipefail
PACKAGES=(
  build-essential g++ clang lld libclang-rt-14-dev clang-tools-14 cmake ninja-build ccache pkg-config git
  libboost-dev libboost-thread-dev libboost-system-dev libboost-filesystem-dev
  libboost-date-time-dev libboost-locale-dev libicu-dev
  libcrypto++-dev libssl-dev libprotobuf-dev protobuf-compiler libjsoncpp-dev libcurl4-openssl-dev
  libminizip-dev zlib1g-dev libplist-dev libpng-dev
  libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev
  # What the tests' independent cross-checks run (a missing one fails them under CI=true).
  python3 python3-cryptography openssl curl libxml2-utils
  # The punched-path run behind NATs: network namespaces, links and masquerading.
  iproute2 nftables procps
  # The CPU hog beside the carrier benchmark's busy rounds (scripts/bench.sh, OX_BENCH_BUSY=1).
  stress-ng
)
# Installs those of the Debian packages named that are not installed yet.
install_missing() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  ((${#missing[@]})) || return 0
  local sudo=""
  if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}
install_missing "${PACKAGES[@]}"

# The screens page's browser tests: Debian's chromium (headless), node, and the
# DevTools client from the npm registry at a pinned version, installed outside
# the source tree ($OX_TOOLS_DIR, else ~/.cache/oxbrindle/tools). The client
# downloads no browser: the tests start /usr/bin/chromium.
# (1.54.2 runs on Debian 12's node 18 as well as on newer ones.)
PLAYWRIGHT_CORE_VERSION=1.54.2
browser_packages=(chromium)
command -v node >/dev/null 2>&1 || browser_packages+=(nodejs)
command -v npm >/dev/null 2>&1 || browser_packages+=(npm)
install_missing "${browser_packages[@]}"
tools="${OX_TOOLS_DIR:-$HOME/.cache/oxbrindle/tools}"
installed=$(node -p "require('$tools/node_modules/playwright-core/package.json').version" 2>/dev/null || true)
if [ "$installed" != "$PLAYWRIGHT_CORE_VERSION" ]; then
  echo "Installing playwright-core@$PLAYWRIGHT_CORE_VERSION into $tools"
  mkdir -p "$tools"
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --prefix "$tools" --no-audit --no-fund --save-exact \
    "playwright-core@$PLAYWRIGHT_CORE_VERSION"
fi
