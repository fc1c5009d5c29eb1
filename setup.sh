#!/usr/bin/env bash
# Prepares a fresh Debian 12 machine and builds Kestrelyn.
#   ./setup.sh run [words]  builds and starts the launcher (words go to its command line,
#                           e.g. "status --json", "install --accept-license")
#   ./setup.sh run world publish-update [--older | --withdraw]
#                     publishes a newer (or older) release of the fixture game on the world's feed
#   ./setup.sh test   builds with AddressSanitizer + UndefinedBehaviorSanitizer and runs every test
#   ./setup.sh        only installs packages and builds
set -euo pipefail
cd "$(dirname "$0")"
source=$PWD
mode=${1:-build}
jobs=$(nproc)

install_packages() {
  local wanted pkg missing=() newer=() sudo=""
  wanted=$(cat tools/setup/packages.d/*.list | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
  for pkg in $wanted; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  # Packages Debian 12 carries too old: taken from bookworm-backports (their versions end ~bpo12).
  wanted=$(cat tools/setup/packages.d/*.backports | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
  for pkg in $wanted; do
    dpkg-query -W -f='${Status} ${Version}' "$pkg" 2>/dev/null | grep -q 'install ok installed .*~bpo' || newer+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && [ ${#newer[@]} -eq 0 ] && return 0
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  if [ ${#newer[@]} -gt 0 ] && ! grep -rqsE '^[[:space:]]*(Suites:.*[[:space:]]bookworm-backports([[:space:]]|$)|deb[[:space:]].*[[:space:]]bookworm-backports[[:space:]])' \
    /etc/apt/sources.list /etc/apt/sources.list.d/; then
    printf '%s\n' 'Types: deb' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm-backports' 'Components: main' \
      'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' |
      $sudo tee /etc/apt/sources.list.d/bookworm-backports.sources >/dev/null
  fi
  $sudo apt-get update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  if [ ${#newer[@]} -gt 0 ]; then
    echo "Installing from bookworm-backports: ${newer[*]}"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends -t bookworm-backports \
      "${newer[@]}" >/dev/null
  fi
}

configure_and_build() {
  local dir=$1; shift
  # Configured once; after that the build re-configures itself when a CMake input changes
  # (a new subsystem folder included), so a run of an unchanged tree starts at once.
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$source" -B "$dir" -G Ninja "$@" >/dev/null
  fi
  cmake --build "$dir" --parallel "$jobs"
}

install_packages

case "$mode" in
  build)
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    ;;
  run)
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    shift || true
    launcher=$source/build/Kestrelyn.app/Contents/MacOS/Kestrelyn
    if [ "${1:-}" = world ]; then
      # Changes the simulator's world (the running one, else the next) instead of starting it.
      case "${2:-}" in
        publish-update)
          publish=$source/build/tools/simulator/world/publish-game-update
          if [ ! -x "$publish" ]; then
            echo "setup.sh: only development builds publish game releases" >&2
            exit 1
          fi
          shift 2
          exec "$publish" "$@" "$source/build/simulated-release" "$source/build/simulator-world"
          ;;
        *)
          echo "usage: $0 run world publish-update [--older | --withdraw]" >&2
          exit 2
          ;;
      esac
    fi
    if [ "$(uname -s)" = Darwin ] && [ "$(uname -m)" = arm64 ]; then
      exec "$launcher" "$@"
    fi
    # This machine is not an Apple Silicon Mac: the simulator's host tools answer for one,
    # and its world (the SDK and feed server, the device) runs around the launcher and is
    # taken down when the launcher exits.
    export KESTRELYN_TOOL_DIR=${KESTRELYN_TOOL_DIR:-$source/build/simulator-host}
    exec "$source/build/tools/simulator/world/simulator-world" "$source/build/simulated-release" \
      "$source/build/simulator-world" -- "$launcher" "$@"
    ;;
  test)
    # Line tables are enough for the sanitizers' reports and build a fifth faster than full
    # debug information.
    configure_and_build build-check -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
      -DKESTRELYN_SANITIZE=address,undefined -DKESTRELYN_BUILD_BENCHMARKS=OFF
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
    export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$source/tools/setup/lsan.supp:print_suppressions=0}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
    # Extra checks that need a build of their own (for example ThreadSanitizer) run first,
    # so CTest's summary stays the last word.
    for check in tools/setup/checks.d/*.sh; do
      [ -e "$check" ] || continue
      echo "== $check"
      bash "$check" "$source"
    done
    # A test that fails is run once more, on its own: the X11 input tests still race under
    # load (see launcher/assist/README.md); a real fault fails twice. The ones that passed only
    # the second time are named at the end, so a fault that fails now and then stays in sight.
    if ! ctest --test-dir build-check --output-on-failure --parallel "$jobs" --timeout 600; then
      failed_once=$(sed 's/^[0-9]*://' build-check/Testing/Temporary/LastTestsFailed.log)
      ctest --test-dir build-check --output-on-failure --timeout 600 --rerun-failed || exit 1
      echo "== passed only when run again:"
      printf '   %s\n' $failed_once
    fi
    ;;
  *)
    echo "usage: $0 [build|run|test]" >&2
    exit 2
    ;;
esac
