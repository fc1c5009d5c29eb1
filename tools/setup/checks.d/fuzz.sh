#!/usr/bin/env bash
# Every fuzz target with libFuzzer for a few seconds, after replaying its seeds (about a
# minute of fuzzing in all, plus the clang build). A longer run: fuzz/run-fuzzers.sh --seconds 600
set -euo pipefail
source=${1:?usage: fuzz.sh <source dir>}
"$source/fuzz/run-fuzzers.sh" --seconds 4
