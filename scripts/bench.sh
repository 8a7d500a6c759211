#!/bin/sh
# Builds the benchmarks (Release) and runs the one named, passing the other
# arguments to it, e.g.  scripts/bench.sh PDBBenchmarks --benchmark_repetitions=3
# Without a name it lists the benchmark programs.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVARNELO_BUILD_BENCHMARKS=ON -DVARNELO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" >/dev/null

if [ $# -eq 0 ]; then
  find "$build/benchmarks" -maxdepth 1 -type f -perm -u+x -printf '%f\n' | sort
  exit 0
fi
name=$1
shift
exec "$build/benchmarks/$name" "$@"
