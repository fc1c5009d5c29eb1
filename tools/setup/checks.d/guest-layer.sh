#!/usr/bin/env bash
# Runs the guest layer's multi-threaded stress test under ThreadSanitizer, in a build
# tree of its own (build-tsan/) that holds only the layer and that test.
set -euo pipefail
source=${1:?usage: guest-layer.sh <source dir>}
build="$source/build-tsan"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$source/tests/guest-layer/tsan" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --parallel "$(nproc)" --target guest_layer_stress_tsan
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" "$build/guest_layer_stress_tsan"
