// The cross-correlation objective of the multistep search on a real case:
// adenylate kinase (tests/data/structures/pdb1ake.pdb) against the map
// simulated from it (tests/data/maps/1ake.mrc, 64^3 points of 2 angstroms),
// no normal modes, sigma 2 angstroms (the map's spacing), sharpness 10000,
// the rotation centre at the centre of the map's box.  The structure's grid
// is its box placed on the map's lattice with the map's point counts, and
// the target is the map itself: the identity rotation of the scan.
//
// Measured: one value (first-order object), one value with gradient and
// Hessian (third-order object), and one full minimisation as the scan runs
// it per rotation (TrustRegionSolver from 0, solve(1e-11, 20000)), from the
// structure as read and from the structure moved off the lattice by
// (0.7, -0.5, 0.3) angstroms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <armadillo>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "BenchmarkSupport.h"
#include "CrossCorrelation/CrossCorrelationOracle.h"
#include "CrossCorrelation/ElectronDensity.h"
#include "DensityReader/cDensityMapCCP4.h"
#include "NMAEngine/NormalModeEngine.h"
#include "Optimization/TrustRegionSolver.h"

namespace {

constexpr double BETA = 10000.0;

struct Case {
    cDensityMapCCP4 map;
    std::vector<double> target;
    std::vector<std::array<double, 3>> positions;
    std::shared_ptr<cGrid const> grid;
    std::shared_ptr<NormalModeEngine const> modes;
    double sigma = 0.0;
    cVector3 centre;

    explicit Case(cVector3 const& shift) {
        if (!map.load(VARNELO_TEST_DATA_DIR "/maps/1ake.mrc")) {
            std::fputs("OracleBenchmarks: cannot read tests/data/maps/1ake.mrc\n", stderr);
            std::exit(1);
        }
        target = map.getValue();
        positions = akePositions();
        for (auto& p : positions) p = {p[0] + shift.x, p[1] + shift.y, p[2] + shift.z};

        const cVector3 cell = map.mGrid.mCellDim;
        sigma = std::max(cell.x, std::max(cell.y, cell.z));
        cBBox box = ElectronDensity::getBoundingBox(positions, sigma, ElectronDensity::EPSILON, 1);
        const cVector3 origin = map.mGrid.mBBox.mMin;
        box.mMin = cVector3(box.mMin.x - std::fmod(box.mMin.x - origin.x, cell.x),
                            box.mMin.y - std::fmod(box.mMin.y - origin.y, cell.y),
                            box.mMin.z - std::fmod(box.mMin.z - origin.z, cell.z));
        unsigned counts[3] = {static_cast<unsigned>(map.mGrid.nx), static_cast<unsigned>(map.mGrid.ny),
                              static_cast<unsigned>(map.mGrid.nz)};
        box.mMax = box.mMin + cVector3((counts[0] - 1) * cell.x, (counts[1] - 1) * cell.y, (counts[2] - 1) * cell.z);
        auto structureGrid = std::make_shared<cGrid>(box, counts);
        structureGrid->setCellDim(cell);
        grid = structureGrid;

        auto none = std::make_shared<NormalModeEngine>(0u);
        none->mModes.zeros(3 * positions.size(), 0);
        modes = none;
        centre = (map.mGrid.mBBox.mMin + map.mGrid.mBBox.mMax) * 0.5;
    }

    std::shared_ptr<CountingOracle<CrossCorrelationOracle>> oracle() {
        auto o = std::make_shared<CountingOracle<CrossCorrelationOracle>>(target.data(), grid, positions, sigma,
                                                                          modes, BETA, false);
        o->initAsThirdOrder();
        // The four announcement lines stay out of the report.
        const QuietStdout quiet;
        o->setRotationCenter(centre);
        o->initPatternEdm();
        return o;
    }
};

cVector3 shiftOf(benchmark::State const& state) {
    return state.range(0) ? cVector3(0.7, -0.5, 0.3) : cVector3(0.0, 0.0, 0.0);
}

void BM_OracleValue(benchmark::State& state) {
    Case c(shiftOf(state));
    auto oracle = c.oracle();
    const arma::vec x(6, arma::fill::zeros);
    double f = 0.0;
    for (auto _ : state) benchmark::DoNotOptimize(f = oracle->getFunctionValue(x));
    state.counters["value"] = f;
    state.counters["grid_points"] = static_cast<double>(c.grid->getTotalSize());
    state.counters["atoms"] = static_cast<double>(c.positions.size());
}

void BM_OracleGradientAndHessian(benchmark::State& state) {
    Case c(shiftOf(state));
    auto oracle = c.oracle();
    const arma::vec x(6, arma::fill::zeros);
    arma::vec g;
    arma::mat H;
    double f = 0.0;
    for (auto _ : state) benchmark::DoNotOptimize(f = oracle->getFunctionGradiantAndHessian(x, g, H));
    state.counters["value"] = f;
    state.counters["peak_rss_MiB"] = peakResidentMiB();
}

// The minimisation of one rotation of the scan, followed by the move and
// execution of the third-order object that the scan harvests.
void BM_OracleMinimisation(benchmark::State& state) {
    Case c(shiftOf(state));
    auto oracle = c.oracle();
    arma::vec x;
    double start = 0.0, end = 0.0;
    for (auto _ : state) {
        oracle->values = oracle->hessians = 0;
        TrustRegionSolver solver(oracle, 6, 1.0);
        solver.m_trustRadius = 1.0;
        x = solver.solve(1e-11, 20000);
        auto [t, w, q] = oracle->getOffGridDof(x);
        ThirdOrderCrossCorrelation* ccf = oracle->getThirdOrderCCF();
        ccf->setOffGridDof(t, w, q);
        ccf->execute();
        benchmark::DoNotOptimize(ccf->getCcf().data());
    }
    const unsigned long values = oracle->values, hessians = oracle->hessians;
    start = oracle->getFunctionValue(arma::vec(6, arma::fill::zeros));
    end = oracle->getFunctionValue(x);
    state.counters["steps"] = static_cast<double>(hessians);
    state.counters["value_evals"] = static_cast<double>(values);
    state.counters["f_start"] = start;
    state.counters["f_end"] = end;
    state.counters["|t|"] = std::sqrt(x(0) * x(0) + x(1) * x(1) + x(2) * x(2));
    state.counters["|w|"] = std::sqrt(x(3) * x(3) + x(4) * x(4) + x(5) * x(5));
}

}  // namespace

BENCHMARK(BM_OracleValue)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OracleGradientAndHessian)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OracleMinimisation)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
