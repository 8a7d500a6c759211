// One rotation of the search's scan: the target map turned about its box
// centre and filtered (level 0, the default) into the worker's correlation
// buffer.  The map is 100^3 points with 1 angstrom cells, a Gaussian blob
// either over weak noise everywhere (a real map: every point is non-zero) or
// alone, cut to 0 beyond 20 angstroms from its centre (a simulated or
// segmented map).
// BM_MapRotation is the scan's road (MapRotation, kept by the worker, into a
// window of the map's own size); BM_FindKept the window search's;
// BM_TurnEveryPoint turns every grid point with stored sampling positions,
// filters the whole map and pads it into a 128^3 buffer, which gives the
// same values (MapRotationTest) and is how the scan used to do it.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "BenchmarkSupport.h"
#include "CrossCorrelation/ElectronDensity.h"
#include "CrossCorrelation/MapRotation.h"
#include "CrossCorrelation/fccf.h"
#include "Interpolation/lerp.h"
#include "Math/cGrid.h"
#include "Math/cMatrix33.h"

namespace {

struct Setup {
    cGrid grid = cubicGrid(cVector3(0.0), 100);
    cGrid padded = cubicGrid(cVector3(0.0), 128);
    std::vector<double> map;
    const std::array<double, 3> angles{0.3, -0.7, 1.1};

    explicit Setup(bool noise) {
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> weak(0.0, 0.05);
        map.reserve(static_cast<std::size_t>(grid.getTotalSize()));
        for (unsigned i = 0; i < grid.nx; ++i)
            for (unsigned j = 0; j < grid.ny; ++j)
                for (unsigned k = 0; k < grid.nz; ++k) {
                    const double r2 = (i - 45.0) * (i - 45.0) + (j - 52.0) * (j - 52.0) + (k - 50.0) * (k - 50.0);
                    const double blob = std::exp(-r2 / 800.0);
                    map.push_back(noise ? blob + weak(rng) : (r2 < 400.0 ? blob : 0.0));
                }
    }
};

void report(benchmark::State& state, Setup const& s) {
    state.counters["map points/s"] =
        benchmark::Counter(static_cast<double>(s.grid.getTotalSize()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MapRotation(benchmark::State& state) {
    const Setup s(state.range(0) != 0);
    std::vector<double> out(static_cast<std::size_t>(s.grid.getTotalSize()));
    const CroppedMap map(s.map, s.grid);
    MapRotation rotation(map);
    for (auto _ : state) {
        rotation.turn(s.angles, 0.0, {{0, 0, 0}}, s.grid, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    report(state, s);
}

// The window search's look at one rotation: the same interpolation, with
// the sums and the largest values of every row and column instead of the
// window's values.
void BM_FindKept(benchmark::State& state) {
    const Setup s(state.range(0) != 0);
    const CroppedMap map(s.map, s.grid);
    MapRotation rotation(map);
    for (auto _ : state) {
        const MapRotation::Kept kept = rotation.findKept(s.angles, 0.0);
        benchmark::DoNotOptimize(kept.low.data());
    }
    report(state, s);
}

void BM_TurnEveryPoint(benchmark::State& state) {
    const Setup s(state.range(0) != 0);
    std::vector<double> out(static_cast<std::size_t>(s.padded.getTotalSize()));
    std::vector<cVector3> positions(static_cast<std::size_t>(s.grid.getTotalSize()));
    std::vector<double> rotated(positions.size());
    cMatrix33 R;
    R.rotationXYZ(s.angles[0], s.angles[1], s.angles[2]);
    const cVector3 centre = (s.grid.mBBox.mMin + s.grid.mBBox.mMax) * 0.5;
    for (auto _ : state) {
        s.grid.getRotatedPos(R, centre, positions);
        lerp::lerp3d(positions, s.grid, s.map, rotated);
        fccf::filterValues(rotated, 0.0);
        ElectronDensity::zeroPadd(rotated.data(), s.grid, s.padded, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    report(state, s);
}

// Argument: 1 for the noisy map, 0 for the blob alone.
BENCHMARK(BM_MapRotation)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindKept)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurnEveryPoint)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
