// The simulated density of adenylate kinase (tests/data/structures/pdb1ake.pdb,
// rigid: 0 modes) and its derivative maps on cubic grids of 64^3 and 128^3
// points with 1 angstrom cells starting at the structure's box, as the
// padded structure grid of a search holds it (the 128^3 grid is mostly
// empty).  Sigma is 1 angstrom (the default for a 1 angstrom map: the
// cut-off reaches 3 cells) or 2 (6 cells); the arguments are the point
// count per axis and sigma in tenths of an angstrom.
#include <benchmark/benchmark.h>

#include <armadillo>
#include <array>
#include <memory>
#include <vector>

#include "BenchmarkSupport.h"
#include "CrossCorrelation/ElectronDensity.h"
#include "NMAEngine/NormalModeEngine.h"

namespace {

struct Setup {
    std::shared_ptr<const cGrid> grid;
    std::unique_ptr<ElectronDensity> density;
};

Setup setUp(benchmark::State const& state) {
    auto const& positions = akePositions();
    const unsigned n = static_cast<unsigned>(state.range(0));
    const double sigma = state.range(1) / 10.0;
    const cBBox around = ElectronDensity::getBoundingBox(positions, sigma, ElectronDensity::EPSILON, 1.0);
    Setup s;
    s.grid = std::make_shared<const cGrid>(cubicGrid(around.mMin, n));
    NormalModeEngine modes(0);
    modes.mModes.zeros(3 * positions.size(), 0);
    s.density = std::make_unique<ElectronDensity>(positions.data(), sigma, positions.size(), s.grid, modes,
                                                  arma::vec(), ElectronDensity::EPSILON);
    return s;
}

void report(benchmark::State& state, Setup const& s, double maps) {
    state.counters["atoms"] = static_cast<double>(akePositions().size());
    state.counters["points"] = static_cast<double>(s.grid->getTotalSize());
    state.counters["map_MB"] = maps * s.grid->getTotalSize() * sizeof(double) / (1024.0 * 1024.0);
}

void BM_Eval(benchmark::State& state) {
    Setup s = setUp(state);
    std::vector<double> values(s.grid->getTotalSize());
    for (auto _ : state) {
        s.density->eval(values);
        benchmark::DoNotOptimize(values.data());
    }
    report(state, s, 1);
}

void BM_EvalRigidFlexHessian(benchmark::State& state) {
    Setup s = setUp(state);
    const std::size_t points = s.grid->getTotalSize(), M = 6;
    std::vector<double> values(points);
    std::vector<std::vector<double>> gradients(M, std::vector<double>(points));
    std::vector<std::vector<double>> hessians(M * M, std::vector<double>(points));
    for (auto _ : state) {
        s.density->evalRigidFlex(values, gradients, hessians);
        benchmark::DoNotOptimize(values.data());
        benchmark::DoNotOptimize(hessians.back().data());
    }
    report(state, s, 1 + M + M * M);
}

// A new off-grid displacement: the per-point atom lists and norms are built
// again.
void BM_SetOffGridDof(benchmark::State& state) {
    Setup s = setUp(state);
    const std::array<double, 3> t{0.3, -0.2, 0.1}, w{0.01, 0.02, -0.01};
    for (auto _ : state) s.density->setOffGridDof(t, w, arma::vec());
    report(state, s, 0);
}

void gridsAndWidths(benchmark::internal::Benchmark* b) {
    for (int n : {64, 128})
        for (int sigmaTenths : {10, 20}) b->Args({n, sigmaTenths});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Eval)->Apply(gridsAndWidths);
BENCHMARK(BM_EvalRigidFlexHessian)->Apply(gridsAndWidths);
BENCHMARK(BM_SetOffGridDof)->Apply(gridsAndWidths);

}  // namespace

BENCHMARK_MAIN();
