#!/usr/bin/env bash
# Builds the guest layer and its loader-free tests for AArch64 with Debian's cross
# compiler (build-aarch64/) and runs them, the stress test included, under qemu-user.
# Then prints the cache-hit pair under qemu beside a native build of the same program
# (build-guest-native/), for information only.
set -euo pipefail
source=${1:?usage: guest-layer-aarch64.sh <source dir>}
project="$source/tests/guest-layer/aarch64"
cross="$source/build-aarch64"
native="$source/build-guest-native"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
if [ ! -f "$cross/build.ninja" ]; then
  cmake -S "$project" -B "$cross" -G Ninja "${launcher[@]}" >/dev/null
fi
if [ ! -f "$native/build.ninja" ]; then
  cmake -S "$project" -B "$native" -G Ninja -DKESTRELYN_GUEST_NATIVE=ON "${launcher[@]}" >/dev/null
fi
cmake --build "$cross" --parallel "$(nproc)"
cmake --build "$native" --parallel "$(nproc)" --target guest_layer_hit_pair_timing
ctest --test-dir "$cross" --output-on-failure --timeout 600
echo "native:    $("$native/guest_layer_hit_pair_timing" 2>/dev/null)"
echo "qemu-user: $(qemu-aarch64 -L /usr/aarch64-linux-gnu "$cross/guest_layer_hit_pair_timing" 2>/dev/null)"
