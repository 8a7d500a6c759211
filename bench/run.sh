#!/bin/sh
# Times complete fits with 1 thread and with all threads (bench/fit_bench.py):
# builds varnelo in Release (BUILD_DIR, default build-release/) and the FFT
# benchmarks (scripts/bench.sh in BENCH_BUILD_DIR, default build-bench/),
# measures the two FFTs of the padded grid sizes, then runs the example and
# the larger npc1 case.  THREADS (default: all cores) sets the second thread
# count.  Takes about two minutes on 8 cores.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-release}
jobs=${JOBS:-$(nproc)}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVARNELO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target varnelo >/dev/null

ffts=$(mktemp)
trap 'rm -f "$ffts"' EXIT
BUILD_DIR=${BENCH_BUILD_DIR:-$root/build-bench} "$root/scripts/bench.sh" FFTBenchmarks \
  --benchmark_filter='BM_(RealToComplex|ComplexToReal)/' --benchmark_format=json >"$ffts"

/usr/bin/python3 "$root/bench/fit_bench.py" --varnelo "$build/Application/varnelo" --fft-json "$ffts" \
  --data "$root/tests/data" --examples "$root/examples" --threads "${THREADS:-$(nproc)}"
