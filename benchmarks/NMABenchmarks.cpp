// The elastic network and the normal modes as a run builds them (cell-grid
// pairs, edge list, Hessian, block projection, eigen-solve, Cartesian
// modes), on adenylate kinase (1AKE chain A, 1,661 atoms) and on 32 shifted
// copies of it (53,152 atoms, 6,848 residue blocks), with 0 and 20 modes and
// the run's default cutoff (10 A) and stiffness (1).
//
// Peak memory is the process's ru_maxrss, which only grows: run one case
// per process for its own peak, e.g.
//   NMABenchmarks --benchmark_filter='NetworkAndModes/large/20/'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "BenchmarkSupport.h"
#include "Mechanics/NeighbourList.h"
#include "Mechanics/System.h"
#include "NMAEngine/NormalModeEngine.h"
#include "PDB/cAtomGrid.h"

namespace {

constexpr double kCutoff = 10.0;

// Copies on a 4 x 4 x 2 lattice 34 A apart.  The protein spans about 42 A
// along each axis, so neighbouring copies overlap by some 8 A and are held
// together by many springs, like the domains of a real assembly; copies that
// barely touch would add a crowd of near-zero inter-copy motions that no
// real structure has.
Structure repeatedAke() {
    const Structure one = loadStructure(AKE_PDB);
    const int nBlocks = *std::max_element(one.blocks.begin(), one.blocks.end()) + 1;
    Structure s;
    int copy = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 2; ++k, ++copy) {
                const cVector3 shift(34.0 * i, 34.0 * j, 34.0 * k);
                for (std::size_t t = 0; t < one.atoms.size(); ++t) {
                    s.atoms.push_back(one.atoms[t]);
                    s.atoms.back().mPosition += shift;
                    s.atoms.back().mIndex = static_cast<int>(s.atoms.size()) - 1;
                    s.masses.push_back(one.masses[t]);
                    s.blocks.push_back(one.blocks[t] + copy * nBlocks);
                }
            }
    return s;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void runNetworkAndModes(benchmark::State& state, Structure& s) {
    const unsigned nModes = static_cast<unsigned>(state.range(0));
    std::vector<std::array<double, 3>> positions;
    for (cPDBAtom const& a : s.atoms)
        positions.push_back({a.mPosition.x, a.mPosition.y, a.mPosition.z});
    const int n = static_cast<int>(s.atoms.size());
    double networkSeconds = 0, modesSeconds = 0;
    unsigned firstMode = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::shared_ptr<System const> system;
        {
            // The pair lists live only until the Hessian is built.
            NeighbourList<std::array<double, 3>> list;
            {
                cAtomGrid grid;
                if (!grid.initPointer(s.atoms.data(), n, nullptr, kCutoff)) std::abort();
                cPDBAtom::cNeighbourList pairs;
                grid.constructNeighbourList(s.atoms.data(), n, &pairs);
                list = NeighbourList<std::array<double, 3>>(pairs);
            }
            system = std::make_shared<System const>(list, s.masses, 1.0, nullptr);
        }
        networkSeconds += seconds(start);
        start = std::chrono::steady_clock::now();
        const NormalModeEngine engine(system, positions, s.masses, s.blocks, nModes,
                                      1.0 / (2.0 * NormalModeEngine::BOLTZMANN_CONSTANT),
                                      nullptr);
        modesSeconds += seconds(start);
        firstMode = engine.mFirstMode;
        benchmark::DoNotOptimize(engine.mModes.memptr());
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["atoms"] = n;
    state.counters["network_s"] = networkSeconds / iterations;
    state.counters["modes_s"] = modesSeconds / iterations;
    state.counters["first_mode"] = firstMode;
    state.counters["peak_MB"] = peakResidentMiB();
}

void BM_NetworkAndModesReal(benchmark::State& state) {
    static Structure s = loadStructure(AKE_PDB);
    runNetworkAndModes(state, s);
}

void BM_NetworkAndModesLarge(benchmark::State& state) {
    static Structure s = repeatedAke();
    runNetworkAndModes(state, s);
}

}  // namespace

BENCHMARK(BM_NetworkAndModesReal)
    ->Name("NetworkAndModes/1ake")
    ->Arg(0)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_NetworkAndModesLarge)
    ->Name("NetworkAndModes/large")
    ->Arg(0)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
