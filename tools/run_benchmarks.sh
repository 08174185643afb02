#!/usr/bin/env bash
# Runs the micro-benchmarks (medians over repetitions). The load test against the running program is
# tools/loadtest/run_loadtest.sh.
set -euo pipefail
build=${1:-build}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
for bench in "$build/bench/window/window_bench" "$build/bench/remote/remote_bench"; do
    [ -x "$bench" ] || { echo "missing $bench (build first)"; exit 1; }
    echo "== $(basename "$bench")"
    "$bench" --benchmark_repetitions=15 --benchmark_report_aggregates_only=true
done
