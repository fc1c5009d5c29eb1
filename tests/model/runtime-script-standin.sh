#!/bin/sh
# Stands in for the bundle's runtime script: it reports a session and keeps a process as
# its emulator until it is asked to stop. MODEL_SESSION picks the story: "error" reports an
# emulator that exits while starting (with its own last words on standard error, which the
# launcher logs), "crash" a game that ran and then crashed, "exit" a game that closes by itself, "ready-twice" a game reported ready again once the
# file $MODEL_SESSION_END.ready exists and closed once $MODEL_SESSION_END does, anything else a game that runs
# until stopped, and "no-pid" such a game whose emulator process is never reported.
printf '{"event":"booting","message":"Booting Android\342\200\246"}\n'
sleep 600 &
emulator=$!
trap 'kill $emulator 2>/dev/null; exit 0' TERM INT
[ "$MODEL_SESSION" = no-pid ] || printf '{"event":"emulator_started","pid":%d}\n' "$emulator"
case "$MODEL_SESSION" in
  error)
    echo 'PANIC: Unknown AVD name [TFT_Android], use -list-avds to see valid list.' >&2
    printf '{"event":"error","message":"Android Emulator exited while starting"}\n'; kill $emulator; exit 1 ;;
  crash) printf '{"event":"ready"}\n'; sleep 0.3; printf '{"event":"error","message":"The emulator crashed"}\n'; kill $emulator; exit 1 ;;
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
