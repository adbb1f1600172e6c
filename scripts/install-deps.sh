#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the host simulator
# need, only those that are missing. Run as root on Debian. chromium renders
# the simulator's report.html in a test; opus-tools (opusenc, opusdec) check
# the simulator's Ogg Opus files and espeak-ng speaks its test speech;
# dpkg-dev, file and lintian build and check the Debian packages
# (scripts/package.sh, scripts/package-test.sh).
set -euo pipefail

packages=(cmake g++ make pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libopus-dev libspeexdsp-dev libtinyxml2-dev libsndfile1-dev libogg-dev
  opus-tools espeak-ng
  clang libclang-rt-14-dev clang-format-14
  chromium
  dpkg-dev file lintian)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
