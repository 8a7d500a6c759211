#!/bin/sh
# Times complete fits with all threads and with 1 thread (bench/fit_bench.py):
# builds varnelo in Release (BUILD_DIR, default build-release/) and the
# transform benchmark GridFFTBenchmarks (BENCH_BUILD_DIR, default
# build-bench/), then runs npc1 at 10 degrees and the example at 20 degrees.
# BASELINE=path/to/varnelo times a second binary beside it, run for run;
# THREADS (default: all cores) sets the thread count of the parallel runs;
# further arguments go to fit_bench.py (e.g. --cases adk, --no-single).
# With 1-thread runs and a baseline it takes about an hour on 8 cores.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-release}
bench_build=${BENCH_BUILD_DIR:-$root/build-bench}
jobs=${JOBS:-$(nproc)}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVARNELO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target varnelo >/dev/null
cmake -S "$root" -B "$bench_build" -DCMAKE_BUILD_TYPE=Release -DVARNELO_BUILD_BENCHMARKS=ON \
  -DVARNELO_BUILD_TESTS=OFF >/dev/null
cmake --build "$bench_build" -j "$jobs" --target GridFFTBenchmarks >/dev/null

set -- --threads "${THREADS:-$(nproc)}" "$@"
if [ -n "${BASELINE:-}" ]; then
  set -- --baseline "$BASELINE" "$@"
fi
exec /usr/bin/python3 "$root/bench/fit_bench.py" --varnelo "$build/Application/varnelo" \
  --fft-bench "$bench_build/benchmarks/GridFFTBenchmarks" --data "$root/tests/data" --examples "$root/examples" "$@"
