#!/bin/sh
# Stands in for the bundle's runtime script: it reports a session and keeps a process as
# its emulator until it is asked to stop. MODEL_SESSION picks the story: "error" reports a
# crash, "exit" a game that closes by itself, "ready-twice" a game reported ready again once the
# file $MODEL_SESSION_END.ready exists and closed once $MODEL_SESSION_END does, anything else a game that runs
# until stopped, and "no-pid" such a game whose emulator process is never reported.
printf '{"event":"booting","message":"Booting Android\342\200\246"}\n'
sleep 600 &
emulator=$!
trap 'kill $emulator 2>/dev/null; exit 0' TERM INT
[ "$MODEL_SESSION" = no-pid ] || printf '{"event":"emulator_started","pid":%d}\n' "$emulator"
case "$MODEL_SESSION" in
  error) printf '{"event":"error","message":"The emulator crashed"}\n'; kill $emulator; exit 1 ;;
  exit) printf '{"event":"ready"}\n'; sleep 0.3; printf '{"event":"game_stopped"}\n' ;;
  ready-twice)
    printf '{"event":"ready"}\n'
    while [ ! -e "$MODEL_SESSION_END.ready" ]; do sleep 0.05; done
    printf '{"event":"ready"}\n'
    while [ ! -e "$MODEL_SESSION_END" ]; do sleep 0.05; done
    printf '{"event":"game_stopped"}\n' ;;
  *) printf '{"event":"ready"}\n' ;;
esac
wait $emulator
