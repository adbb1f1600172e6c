#!/usr/bin/env bash
# Checks the formatting of the tracked C++ files, then builds (warnings as
# errors) and runs the whole test suite: the default build, then under
# AddressSanitizer + UndefinedBehaviorSanitizer, then under ThreadSanitizer.
# A misformatted file, a warning, a failing test or a sanitizer report fails
# the run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

echo "=== format"
scripts/check-format.sh

jobs=$(nproc)
presets=${KOV_TEST_PRESETS:-"default asan tsan"}
for preset in $presets; do
  echo "=== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== ${preset}: test"
  ctest --preset "$preset" -j "$jobs"
done

# The libFuzzer targets, each for a short fixed time (0: build only).
echo "=== fuzz"
scripts/fuzz.sh "${KOV_FUZZ_SECONDS:-60}"
