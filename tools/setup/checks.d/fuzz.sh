#!/usr/bin/env bash
# Every fuzz target with libFuzzer for a few seconds, after replaying its seeds, as many at
# once as there are processors (under a minute on two, plus the clang build of the targets).
# A longer run: fuzz/run-fuzzers.sh --seconds 600
set -euo pipefail
source=${1:?usage: fuzz.sh <source dir>}
"$source/fuzz/run-fuzzers.sh" --seconds 4
