#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, every library
# instrumented with AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# each for a fixed time from the corpus kept in the tree (fuzz/corpus/<target>/,
# minimised from longer campaigns) and the generated seeds. A crash, a leak, a slow input or
# a sanitizer report fails the run; the input is kept under
# build/fuzz/run/artifacts/<target>/.
#   scripts/fuzz.sh [seconds per target, default 60; 0 builds only]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
[ "$seconds" -gt 0 ] || exit 0

bin=build/fuzz/bin
regression=Modules/Modules/KovAudioPlugin/KovAudioServerPlugin/fuzz/regression
work=build/fuzz/run
rm -rf "$work"
mkdir -p "$work"
"$bin/KovFuzzSeeds" "$work/seeds/AudioData" "$work/seeds/Dispatch" "$work/seeds/SharedRing"
kept=Modules/Modules/KovAudioPlugin/KovAudioServerPlugin/fuzz/corpus

# run <target> [libFuzzer options...]
run() {
  local name=$1
  shift
  mkdir -p "$work/corpus/$name" "$work/artifacts/$name"
  # The kept corpus is copied: what a run adds stays in build/, for a later
  # merge (-merge=1) into the tree.
  cp "$kept/$name"/* "$work/corpus/$name/"
  echo "=== fuzz ${name}: ${seconds} s"
  if ! "$bin/KovFuzz$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/$name/" "$@" \
      "$work/corpus/$name" "$work/seeds/$name" >"$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log"
    echo "fuzz ${name}: FAILED; inputs kept in $work/artifacts/$name/" >&2
    echo "once fixed, keep the input in $regression/$name/ (replayed by ctest)" >&2
    exit 1
  fi
  grep -E "^stat::(number_of_executed_units|peak_rss_mb)|^Done" "$work/$name.log" || true
}

# Up to one whole message payload after the codec byte.
run AudioData -max_len=25677
# The incoming configuration message prints a line: stdout closed.
run Dispatch -max_len=8192 -close_fd_mask=1
# Ring calls and the peer's writes into the shared objects between them.
run SharedRing -max_len=4096
