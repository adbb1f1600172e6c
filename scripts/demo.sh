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
  echo "demo: $host was not built (configure with KOV_BUILD_TOOLS=ON)" >&2
  exit 1
fi
exec "$host" --plugin build/default/bin/libKovAudioServerPlugin.so "$@"
