// One rotation of the search's scan: the target map turned about its box
// centre, filtered (level 0, the default) and zero padded into the worker's
// buffer.  The map is 100^3 points with 1 angstrom cells (a Gaussian blob
// over weak noise), the padded grid 128^3, as a 100^3 map pads to.
// BM_RotateKeptBuffers is the worker's steady state (scratch buffers kept
// from call to call); BM_RotateLocalBuffers allocates them per call.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "BenchmarkSupport.h"
#include "CrossCorrelation/ElectronDensity.h"
#include "Math/cGrid.h"

namespace {

struct Setup {
    cGrid grid = cubicGrid(cVector3(0.0), 100);
    cGrid padded = cubicGrid(cVector3(0.0), 128);
    std::vector<double> map;
    std::vector<double> out;
    const std::array<double, 3> angles{0.3, -0.7, 1.1};

    Setup() : out(static_cast<std::size_t>(padded.getTotalSize())) {
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> noise(0.0, 0.05);
        map.reserve(static_cast<std::size_t>(grid.getTotalSize()));
        for (unsigned i = 0; i < grid.nx; ++i)
            for (unsigned j = 0; j < grid.ny; ++j)
                for (unsigned k = 0; k < grid.nz; ++k) {
                    const double r2 = (i - 45.0) * (i - 45.0) + (j - 52.0) * (j - 52.0) + (k - 50.0) * (k - 50.0);
                    map.push_back(std::exp(-r2 / 800.0) + noise(rng));
                }
    }
};

void report(benchmark::State& state, Setup const& s) {
    state.counters["map points/s"] =
        benchmark::Counter(static_cast<double>(s.grid.getTotalSize()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RotateKeptBuffers(benchmark::State& state) {
    Setup s;
    std::vector<cVector3> positions;
    std::vector<double> rotated;
    for (auto _ : state) {
        ElectronDensity::rotateNonZeroPadded(s.map, s.grid, s.angles, s.padded, s.out.data(), 0.0, positions,
                                             rotated);
        benchmark::DoNotOptimize(s.out.data());
    }
    report(state, s);
}

void BM_RotateLocalBuffers(benchmark::State& state) {
    Setup s;
    for (auto _ : state) {
        ElectronDensity::rotateNonZeroPadded(s.map, s.grid, s.angles, s.padded, s.out.data(), 0.0);
        benchmark::DoNotOptimize(s.out.data());
    }
    report(state, s);
}

BENCHMARK(BM_RotateKeptBuffers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotateLocalBuffers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
