#!/bin/sh
# Kestrelyn's runtime entry point. The launcher runs it with no arguments and the runtime
# environment (TFT_*); it hands over to the runtime project's session script, which keeps
# this process id, so the launcher's termination request reaches the session itself.
set -eu

emit_error() {
	# The message is fixed text: no escaping needed.
	printf '{"event":"error","message":"%s"}\n' "$1"
	exit 1
}

for name in TFT_RUNTIME_PROJECT TFT_LAUNCHER TFT_ADB TFT_EMULATOR TFT_SERIAL TFT_GAME_PACKAGE; do
	eval "value=\${$name:-}"
	if [ -z "$value" ]; then
		printf 'launcher-runtime: %s is not set\n' "$name" >&2
		emit_error "The runtime environment is incomplete"
	fi
done

if [ ! -x "$TFT_LAUNCHER" ]; then
	printf 'launcher-runtime: %s is not executable\n' "$TFT_LAUNCHER" >&2
	emit_error "The runtime project is missing its session script. Use Repair Installation."
fi

exec "$TFT_LAUNCHER"
