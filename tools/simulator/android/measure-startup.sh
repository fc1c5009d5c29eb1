#!/usr/bin/env bash
# Prints how long each stand-in takes from exec to exit, next to /bin/true, with hyperfine.
#   tools/simulator/android/measure-startup.sh [build-dir]
set -euo pipefail
build=${1:-build}
bin=$(cd "$build/tools/simulator/android/bin" && pwd)
work=$(mktemp -d)
emulator_pid=
cleanup() {
  [ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A booted device, so adb answers from a live emulator's state.
export ANDROID_SDK_ROOT=$work/sdk ANDROID_AVD_HOME=$work/avd KESTRELYN_SIMULATOR_HOME=$work/home
mkdir -p "$ANDROID_AVD_HOME/Tft.avd" "$ANDROID_SDK_ROOT" "$KESTRELYN_SIMULATOR_HOME/config"
printf 'avd.ini.encoding=UTF-8\npath=%s\npath.rel=Tft.avd\ntarget=android-36' "$ANDROID_AVD_HOME/Tft.avd" >"$ANDROID_AVD_HOME/Tft.ini"
printf 'AvdId=Tft\n' >"$ANDROID_AVD_HOME/Tft.avd/config.ini"
"$bin/qemu-img" create -f qcow2 "$ANDROID_AVD_HOME/Tft.avd/userdata-qemu.img" 12G >/dev/null
echo 0.01 >"$KESTRELYN_SIMULATOR_HOME/config/boot-seconds"
"$bin/emulator" @Tft -port 5582 >/dev/null 2>&1 &
emulator_pid=$!
for _ in $(seq 100); do
  [ "$("$bin/adb" -P 5038 -s emulator-5582 shell getprop sys.boot_completed 2>/dev/null)" = 1 ] && break
  sleep 0.05
done

hyperfine -N --warmup 20 --runs 300 \
  -n true "/bin/true" \
  -n "adb get-state" "$bin/adb -P 5038 -s emulator-5582 get-state" \
  -n "adb getprop" "$bin/adb -P 5038 -s emulator-5582 shell getprop sys.boot_completed" \
  -n "emulator -accel-check" "$bin/emulator -accel-check" \
  -n "qemu-img create" "$bin/qemu-img create -f qcow2 $work/disk.img 12G"
