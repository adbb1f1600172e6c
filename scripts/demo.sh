#!/usr/bin/env bash
# Builds everything and runs the host simulator's default demo.
# Extra arguments are passed to the simulator as given: relative paths
# (--play music.wav, --out, --policy, --report, --trace) are taken from the
# folder the script is called from, where ./out/ lands by default.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/install-deps.sh"

(
  cd "$root"
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)"
)

host="$root/build/default/bin/kov-audio-host"
if [ ! -x "$host" ]; then
  echo "demo: $host was not built (configure with KOV_BUILD_TOOLS=ON)" >&2
  exit 1
fi
exec "$host" "$@"   # the plug-in beside it, found from its own location
