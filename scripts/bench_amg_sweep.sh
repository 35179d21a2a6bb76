#!/usr/bin/env bash
# The full configuration sweep of the multigrid over its problem set, beside
# pyamg, in one command (the recommended configuration is chosen from it):
# installs the peers when missing (scripts/bench_peers.sh), builds
# bench_AmgProblemSetBench in the build tree and runs it with --sweep, one core.
# The tables go to standard output and to BUILD_DIR/amg_sweep.md.
# Usage: scripts/bench_amg_sweep.sh [BUILD_DIR] [bench flags, e.g. --cpu=3 --problems=aniso0.01]
#   BUILD_DIR: a configured tree, build/sim by default (configured when absent).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/sim"
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then build="$1"; shift; fi
[ -f "$build/CMakeCache.txt" ] || make -C "$root" --no-print-directory configure-sim
py=$(bash "$root/scripts/bench_peers.sh" "$build" | tail -n 1)
cmake --build "$build" -j4 --target bench_AmgProblemSetBench >&2
QUARN_BENCH_PYTHON="$py" "$build/bench/bench_AmgProblemSetBench" --sweep --markdown="$build/amg_sweep.md" "$@"
echo "tables: $build/amg_sweep.md" >&2
