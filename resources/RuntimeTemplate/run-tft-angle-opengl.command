#!/bin/sh
# One game session on the emulated device. Started by launcher-runtime.command with the
# runtime environment (TFT_*): boots the emulator through Kestrelyn Game Host, installs the
# graphics overlay and device profile when the device lacks them, starts the game and
# watches it. Standard output carries one JSON event per line and nothing else; every
# diagnostic goes to standard error, which the launcher appends to its log. SIGTERM stops
# the emulator (console kill, a bounded wait, then a kill) and ends the session.
set -eu

package=$TFT_GAME_PACKAGE
serial=$TFT_SERIAL
activity=com.epicgames.unreal.GameActivity
game_files=/sdcard/Android/data/$package/files/UnrealGame/TFT/TFT
device_profile=$game_files/Saved/Config/Android/DeviceProfiles.ini
game_host="$TFT_RUNTIME_PROJECT/Kestrelyn Game Host.app/Contents/MacOS/Kestrelyn Game Host"
avd_config=$TFT_AVD_HOME/$TFT_AVD_NAME.avd/config.ini

export ANDROID_SDK_ROOT="$TFT_ROOT_SDK"
export ANDROID_AVD_HOME="$TFT_AVD_HOME"
export ANDROID_ADB_SERVER_PORT="$TFT_ADB_SERVER_PORT"

emulator_pid=
server_started=0
command_pid=
sleeper_pid=
error_reported=0

log() {
	printf '[%s] run-tft-angle-opengl: %s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$*" >&2
}

# The body of a JSON string: backslashes and quotes escaped, control characters removed.
json_string() {
	printf '%s' "$1" | tr '\n\t\r' '   ' | LC_ALL=C tr -d '\000-\037' | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g'
}

event() {
	printf '{"event":"%s"}\n' "$1"
}

event_message() {
	printf '{"event":"%s","message":"%s"}\n' "$1" "$(json_string "$2")"
}

fail() {
	log "$1"
	event_message error "$1"
	error_reported=1
	exit 1
}

# Sleeps in the background so a termination request is handled at once.
pause() {
	sleep "$1" &
	sleeper_pid=$!
	wait "$sleeper_pid" || true
	sleeper_pid=
}

# Runs a command for at most $1 seconds and returns its status. The alarm survives perl's
# exec, so the command itself ends when time is up: no watcher process to clean up. It
# runs in the background so a termination request is handled at once.
bounded() {
	limit=$1
	shift
	perl -e 'alarm shift; exec { $ARGV[0] } @ARGV or exit 127' "$limit" "$@" &
	command_pid=$!
	command_status=0
	wait "$command_pid" || command_status=$?
	command_pid=
	[ "$command_status" -ne 142 ] || log "stopped a command that ran longer than $limit seconds: $*"
	return "$command_status"
}

adb_server() {
	bounded 30 "$TFT_ADB" -P "$TFT_ADB_SERVER_PORT" "$@"
}

# adb on the session's device; $1 bounds the call in seconds.
adb_device() {
	limit=$1
	shift
	bounded "$limit" "$TFT_ADB" -P "$TFT_ADB_SERVER_PORT" -s "$serial" "$@"
}

# Whether a process exists and has not exited (a child that exited stays a zombie until
# it is waited for).
alive() {
	[ -n "$1" ] || return 1
	state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
	case $state in
	'' | Z*) return 1 ;;
	esac
	return 0
}

stop_emulator() {
	[ -n "$emulator_pid" ] || return 0
	if alive "$emulator_pid"; then
		log "stopping Android Emulator (pid $emulator_pid)"
		adb_device 5 emu kill >&2 2>/dev/null || true
		waited=0
		while alive "$emulator_pid" && [ "$waited" -lt 50 ]; do
			pause 0.2
			waited=$((waited + 1))
		done
		if alive "$emulator_pid"; then
			log "Android Emulator did not stop within 10 seconds; killing it"
			kill -KILL "$emulator_pid" 2>/dev/null || true
		fi
	fi
	wait "$emulator_pid" 2>/dev/null || true
	emulator_pid=
}

finish() {
	exit_status=$?
	trap '' TERM INT HUP
	trap - EXIT
	for pid in "$command_pid" "$sleeper_pid"; do
		[ -z "$pid" ] || kill -TERM "$pid" 2>/dev/null || true
	done
	command_pid=
	sleeper_pid=
	if [ "$exit_status" -ne 0 ] && [ "$error_reported" -eq 0 ]; then
		event_message error "The game session ended unexpectedly (status $exit_status)"
	fi
	stop_emulator
	# The adb server on the session's port is the launcher's own: it ends with the session
	# that started it, within the launcher's grace for the script's exit.
	if [ "$server_started" -eq 1 ]; then
		bounded 3 "$TFT_ADB" -P "$TFT_ADB_SERVER_PORT" kill-server >/dev/null 2>&1 || true
	fi
	exit "$exit_status"
}

trap finish EXIT
# A stop request ends the session normally: the EXIT handler stops the emulator.
trap 'exit 0' TERM INT HUP

now() {
	date +%s
}

# Repeats a check every 0.2 seconds until it holds; fails after $1 seconds or when the
# emulator exits. $2 names the wait in the failure.
wait_until() {
	limit=$1
	what=$2
	shift 2
	deadline=$(($(now) + limit))
	until "$@"; do
		alive "$emulator_pid" || fail "Android Emulator exited while starting"
		[ "$(now)" -lt "$deadline" ] || fail "Timed out: $what"
		pause 0.2
	done
}

device_online() {
	adb_device 10 get-state >/dev/null 2>&1
}

device_booted() {
	booted=$(adb_device 10 shell getprop sys.boot_completed 2>/dev/null) || return 1
	[ "$(printf '%s' "$booted" | tr -d '\r\n')" = 1 ]
}

device_rooted() {
	uid=$(adb_device 10 shell id -u 2>/dev/null) || return 1
	[ "$(printf '%s' "$uid" | tr -d '\r\n')" = 0 ]
}

# The activity manager's summary names the one activity in front ("  ResumedActivity: "):
# Android 14 and later print no "mResumedActivity:" any more.
game_resumed() {
	adb_device 10 shell "dumpsys activity activities | grep -m 1 -F '  ResumedActivity: '" 2>/dev/null |
		grep -q -F " $package/$activity "
}

game_running() {
	adb_device 10 shell pidof "$package" >/dev/null 2>&1
}

# The SHA-256 of a file on the device, or nothing when it cannot be read.
device_sha256() {
	digest=$(adb_device 60 shell sha256sum "$1" 2>/dev/null) || return 0
	printf '%s' "${digest%% *}"
}

# ---- the session ------------------------------------------------------------------------

event_message booting "Starting Android Emulator…"
adb_server start-server >&2 2>/dev/null || fail "Could not start adb"
server_started=1
if device_online; then
	fail "The TFT emulator is already running. Close it and try again."
fi
[ -x "$game_host" ] || fail "Kestrelyn Game Host is missing. Use Repair Installation."

if [ -f "$avd_config" ]; then
	baseline=$(sed -n 's/^hw\.gltransport=//p' "$avd_config" | head -n 1)
	if [ "$baseline" != "$TFT_EXPECTED_GLTRANSPORT_BASELINE" ]; then
		log "the device's gl transport is '$baseline', expected '$TFT_EXPECTED_GLTRANSPORT_BASELINE'"
	fi
fi

audio=-no-audio
[ "$TFT_AUDIO_ENABLED" != 1 ] || audio=
# The game host becomes the emulator, keeping its process id. Its output goes to the
# launcher log, never to the event stream.
# shellcheck disable=SC2086 # $audio is one option or none
"$game_host" "@$TFT_AVD_NAME" -id "TFT-$TFT_AVD_NAME" -port "$TFT_EMULATOR_PORT" \
	-gpu host -skin "$TFT_DISPLAY_SIZE" -dpi-device "$TFT_DISPLAY_DENSITY" -vsync-rate 60 \
	-cores "$TFT_CPU_CORES" -memory "$TFT_MEMORY_MB" \
	-no-snapshot -no-boot-anim -no-metrics -crash-report-mode disabled $audio \
	-prop "ro.boot.qemu.gltransport.name=$TFT_GLTRANSPORT" \
	-prop "ro.boot.qemu.gltransport.drawFlushInterval=$TFT_ASG_WRITE_STEP_SIZE" \
	-prop "debug.angle.feature_overrides_disabled=$TFT_ANGLE_DISABLED_FEATURES" \
	-prop "debug.kestrelyn.ui_scale=$TFT_UI_SCALE" \
	-prop "debug.kestrelyn.performance_mode=$TFT_PERFORMANCE_MODE" \
	-prop "debug.kestrelyn.graphics_profile=$TFT_GRAPHICS_PROFILE" \
	-prop "persist.sys.locale=$TFT_GAME_LANGUAGE" \
	</dev/null >&2 2>&2 &
emulator_pid=$!
printf '{"event":"emulator_started","pid":%d,"serial":"%s"}\n' "$emulator_pid" "$(json_string "$serial")"

event_message booting "Waiting for Android…"
wait_until 180 "ADB" device_online
log "the device is online"
event_message booting "Android is booting…"
wait_until 180 "Android boot" device_booted
log "Android has booted"
adb_device 30 root >&2 2>/dev/null || fail "Could not restart adbd as root"
wait_until 30 "root adbd" device_rooted

event_message installing_game "Checking TFT on the emulator…"
paths=$(adb_device 30 shell pm path "$package" 2>/dev/null) || paths=
base=$(printf '%s\n' "$paths" | tr -d '\r' | sed -n 's#^package:\(.*/base\.apk\)$#\1#p' | head -n 1)
[ -n "$base" ] || fail "TFT is not installed on the emulator. Use Repair Installation."
if [ "$(device_sha256 "$base")" != "$TFT_ANGLE_OPENGL_APK_SHA256" ]; then
	event_message installing_game "Installing the ANGLE/OpenGL overlay…"
	adb_device 600 install-multiple --no-streaming -r -p "$package" "$TFT_ANGLE_OPENGL_APK" >&2 ||
		fail "Could not install the ANGLE/OpenGL overlay"
	[ "$(device_sha256 "$base")" = "$TFT_ANGLE_OPENGL_APK_SHA256" ] ||
		fail "The ANGLE/OpenGL overlay on the emulator failed verification"
	log "installed the ANGLE/OpenGL overlay"
else
	log "the device already has this ANGLE/OpenGL overlay"
fi
if [ "$(device_sha256 "$device_profile")" != "$TFT_ANGLE_OPENGL_PROFILE_SHA256" ]; then
	adb_device 60 push "$TFT_ANGLE_OPENGL_PROFILE" "$device_profile" >&2 ||
		fail "Could not place the graphics profile"
fi

event_message booting "Starting TFT…"
adb_device 60 shell am start -W -S -n "$package/$activity" >&2 || fail "Could not start TFT"
wait_until 60 "TFT start" game_resumed
log "TFT is running"
event ready

# Watches the session until the emulator ends or a stop request arrives.
game_stop_reported=0
while :; do
	pause 1
	alive "$emulator_pid" || fail "Android Emulator exited unexpectedly"
	if [ "$game_stop_reported" -eq 0 ] && ! game_running && device_online && ! game_running; then
		alive "$emulator_pid" || fail "Android Emulator exited unexpectedly"
		log "TFT has ended"
		event game_stopped
		game_stop_reported=1
	fi
done
