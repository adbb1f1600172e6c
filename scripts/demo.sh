#!/usr/bin/env bash
# Builds everything and runs the host simulator's default demo.
# Extra arguments are passed to the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

host=build/default/bin/kov-audio-host
if [ ! -x "$host" ]; then
  echo "Built everything under build/default; the host simulator (kov-audio-host) is not part of the tree yet."
  exit 0
fi
exec "$host" --plugin build/default/bin/libKovAudioServerPlugin.so "$@"
