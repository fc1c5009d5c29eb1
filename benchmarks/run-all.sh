#!/usr/bin/env bash
# Builds the release tree and runs every benchmark, then prints one table of the goal
# figures: figure, ours, peer, ratio, goal, met or not. Benchmarks without a goal figure
# get one row with their exit status; every benchmark's whole output is kept in the log
# folder. Each benchmark runs pinned to the same cores (taskset), so the two sides of a
# comparison, which it runs interleaved in one process, share them.
#
#   benchmarks/run-all.sh [--no-build] [name-filter]
#
# Environment: KESTRELYN_BENCH_CPUS (default: the last 4 cores), KESTRELYN_BENCH_WIDE_CPUS
# for the guest layer's 8-thread figure (default: the last 8 cores), BUILD_DIR (build),
# LOG_DIR (BUILD_DIR/benchmark-logs).
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
logs=${LOG_DIR:-$build/benchmark-logs}
do_build=1
filter=
for arg in "$@"; do
	case "$arg" in
	--no-build) do_build=0 ;;
	*) filter=$arg ;;
	esac
done

cores=$(nproc)
last_cores() { # the last N cores of the machine, as a taskset list
	local n=$(($1 < cores ? $1 : cores))
	echo "$((cores - n))-$((cores - 1))"
}
cpus=${KESTRELYN_BENCH_CPUS:-$(last_cores 4)}
wide_cpus=${KESTRELYN_BENCH_WIDE_CPUS:-$(last_cores 8)}

if [ "$do_build" = 1 ]; then
	cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRELYN_BUILD_BENCHMARKS=ON \
		-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null || exit 1
	cmake --build "$build" --parallel "${JOBS:-8}" || exit 1
fi
mkdir -p "$logs"

# name | cores | command line (relative to the build folder)
benchmarks=(
	"sha256|$cpus|benchmarks/core/sha256_benchmark 7"
	"overlay|$cpus|benchmarks/install/overlay_benchmark 5"
	"component-download|$cpus|benchmarks/install/component_download_benchmark 5"
	"archive-extraction|$cpus|benchmarks/install/archive_extraction_benchmark"
	"collector-tick|$cpus|benchmarks/diagnostics/collector_tick_benchmark 12"
	"diagnostics-parsing|$cpus|benchmarks/diagnostics/diagnostics_parsing_benchmark --benchmark_min_time=0.2"
	"guest-layer|$wide_cpus|benchmarks/guest-layer/guest_layer_benchmark"
	"launch|$cpus|benchmarks/runtime/launch_benchmark 8"
	"window-startup|$cpus|benchmarks/ui/ui_window_startup_bench 10"
	"gallery-startup|$cpus|benchmarks/ui/ui_gallery_startup_bench 5"
	"hotkey-latency|$cpus|benchmarks/assist/hotkey_latency_benchmark"
	"assist-services|$cpus|benchmarks/assist-services/assist_services_benchmark 15"
	"api-throughput|$cpus|benchmarks/api/api_throughput_benchmark"
	"native-ipad|$cpus|benchmarks/native-ipad/native_ipad_benchmark"
	"simulated-game-frames|$cpus|benchmarks/simulator/simulated_game_frames_benchmark 5 20"
	"scenewright|$cpus|benchmarks/classifier/scenewright_benchmark 3"
)

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
for entry in "${benchmarks[@]}"; do
	IFS='|' read -r name on command <<<"$entry"
	[ -n "$filter" ] && [[ "$name" != *"$filter"* ]] && continue
	read -r -a argv <<<"$command"
	printf '== %s (cores %s): %s\n' "$name" "$on" "$command"
	start=$(date +%s)
	(cd "$build" && taskset -c "$on" "./${argv[0]}" "${argv[@]:1}") >"$logs/$name.log" 2>&1
	status=$?
	printf '   exit %d after %d s, log %s\n' "$status" "$(($(date +%s) - start))" "$logs/$name.log"
	if grep -q $'^FIGURE\t' "$logs/$name.log"; then
		grep $'^FIGURE\t' "$logs/$name.log" | cut -f2- >>"$rows"
	fi
	if [ "$status" != 0 ] || ! grep -q $'^FIGURE\t' "$logs/$name.log"; then
		printf '%s (no goal figure; see its log)\t-\t-\t-\t-\t%s\n' "$name" \
			"$([ "$status" = 0 ] && echo ran || echo "FAILED (exit $status)")" >>"$rows"
	fi
done

echo
echo "Figures taken with $(cut -d' ' -f1-3 /proc/loadavg) load average on $cores cores;" \
	"on a shared machine they move with its load."
{
	printf 'figure\tours\tpeer\tratio\tgoal\tmet\n'
	cat "$rows"
} | column -t -s $'\t'
