#!/usr/bin/env bash
# Installs what building, running and testing the station needs, and only
# what is missing: Debian packages through apt-get, browser libraries and the
# browser test driver through npm ci.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake make ninja-build pkg-config ccache
  libboost1.81-dev libssl-dev libnghttp2-dev nlohmann-json3-dev
  libcurl4-openssl-dev libpugixml-dev libgtest-dev libgmock-dev
  libmpg123-dev libmp3lame-dev zlib1g-dev libbrotli-dev libshout-dev
)
# Node.js may come from another source with npm inside it: ask for the
# commands, not the Debian package names.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
# clang with its runtime libraries (libFuzzer, ASan, UBSan) for the fuzz
# targets, which the test suite also runs.
fuzz_packages=(clang libclang-rt-dev)
if [ "${1:-}" = "--test" ]; then
  # Real tools for test fixtures and the browser used by the browser tests.
  # zbar-tools: zbarimg reads the console's QR codes back. icecast2 relays
  # the station in the relay test. mpv, VLC (cvlc) and streamripper play
  # and record the public stream address in the players' test. firefox-esr:
  # the listener page's player in Firefox (driven by puppeteer-core).
  packages+=(lame sox ffmpeg mpg123 curl openssl chromium zbar-tools icecast2
    mpv vlc-bin vlc-plugin-base streamripper firefox-esr "${fuzz_packages[@]}")
fi
if [ "${1:-}" = "--fuzz" ]; then
  packages+=("${fuzz_packages[@]}")
fi
if [ "${1:-}" = "--bench" ]; then
  packages+=(lame sox ffmpeg icecast2)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci only when node_modules is missing or older than the lock file.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
