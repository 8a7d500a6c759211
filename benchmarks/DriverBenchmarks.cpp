// The driver's own work around the search, on adenylate kinase (1661 atoms)
// and its 64^3 map:
// - BM_SaveTopSolution: one solution file of 1000 models (the default
//   capacity), each with its records and every atom moved and written,
//   with the models formatted on 1 and on 8 threads; the copies of the
//   structure and the map beside it; every file on the disk before they
//   all replace the earlier ones.
// - BM_SolutionFileWriter: the same models formatted and written into
//   /dev/null, on 1 and on 8 threads: the program's side of writing them.
// - BM_TurnMapIntoSlot: one rotation of the scan's map step, the map turned
//   into a worker's buffer on the correlation window with the worker's
//   MapRotation kept (threadedSetEulerAngles), against the stand-alone turn
//   into a buffer of the map's own grid, which finds the map's non-zero
//   box again every time (ElectronDensity::rotateNonZeroPadded).
// - BM_StaticLoopStep, BM_DynamicLoopStep: the cost that the static loop,
//   and the one-by-one loop of the scan, add to each index (the lock, the
//   shared counter or task pool, and the bar) on 8 workers.
// - BM_RefineInputPDB/modes: one refinement of the input structure
//   (refineInputPDB) with 0 and with 10 normal modes, from the structure as
//   read, which sits 1.8 angstroms from where the map was simulated (its
//   atoms' mean at the origin); the driver is prepared (network, modes,
//   trust region) outside the timing.  The counter solver_steps is the
//   number of quasi-Newton steps of the same minimisation, run again on the
//   same inputs with its value evaluations counted (one per step).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Application/Kordi.h"
#include "Application/SolutionFileWriter.h"
#include "Application/DynamicParallelForEach.h"
#include "Application/StaticParallelForEach.h"
#include "BenchmarkSupport.h"
#include "CrossCorrelation/ConformationOracle.h"
#include "CrossCorrelation/ElectronDensity.h"
#include "CrossCorrelation/FlexibleFitConformation.h"
#include "CrossCorrelation/fccf.h"
#include "NMAEngine/NormalModeEngine.h"
#include "Optimization/BfgsTrustRegionSolver.h"

namespace {

// A driver whose solutions are plain records.
class BenchKordi : public Kordi {
public:
    BenchKordi(int argc, char** argv) : Kordi(argc, argv, 80) {}

    std::vector<FlexibleFitConformation> m_solutions;

    void initThreaded() override {
        m_threadedEulerAngles.assign(getNThread(), {{0.0, 0.0, 0.0}});
        m_threadedPaddedMapValues.assign(getNThread(), {});
    }
    unsigned long getNSolutions() const override { return m_solutions.size(); }
    unsigned long getNClusteres() const override { return m_solutions.size(); }
    void initCrossCorrelation(bool) override {}
    void threadedInitCrossCorrelation(unsigned long) override {}
    void refineTopConformation(unsigned long, unsigned long) override {}
    void clusterSolutions() override {}
    void computeCrossCorrelation() override {}
    void threadedComputeCrossCorrelation(unsigned long) override {}
    void threadedGetTopConformationsOpt(unsigned long) override {}
    void mergeConformationOpt() override {}
    cVector3 getConformationTau(unsigned long k) const override { return m_solutions[k].getTau(); }
    std::array<double, 3> getConformationAngle(unsigned long k) const override {
        return {{m_solutions[k].mGamma, m_solutions[k].mBeta, m_solutions[k].mAlpha}};
    }
    const std::array<double, 3>& getConformationDTau(unsigned long k) const override { return m_solutions[k].mDTau; }
    cMatrix33 getConformationRotation(unsigned long k) const override {
        cMatrix33 R;
        R.rotationXYZ(m_solutions[k].mAlpha, m_solutions[k].mBeta, m_solutions[k].mGamma);
        return R;
    }
    arma::Col<double> getConformationIRotation(unsigned long k) const override {
        return {m_solutions[k].mDAlpha, m_solutions[k].mDBeta, m_solutions[k].mDGamma};
    }
    std::shared_ptr<const cGrid> getConformationGrid(unsigned long k) const override { return m_solutions[k].mGrid; }
    arma::Col<double> getConformationEta(unsigned long k) const override { return m_solutions[k].mEta; }
    double getConformationScore(unsigned long k) const override { return m_solutions[k].mScore; }
    double getConformationFlexScore(unsigned long k) const override { return m_solutions[k].mFlexScore; }

    std::shared_ptr<const cGrid> paddedStructureGrid() const { return m_paddedStructureGrid; }
    std::vector<double> mapValues() const { return m_croppedMap.wholeValues(); }
    const cGrid& mapGrid() const { return m_map.mGrid; }
    std::size_t atomCount() const { return m_atoms.size(); }

    // The inputs of the input-structure refinement.
    double sigma() const { return m_sigma; }
    const std::vector<std::array<double, 3>>& positions() const { return m_positions; }
    const NormalModeEngine& normalModes() const { return *m_normalModes; }
    const arma::Col<double>& modeAmplitudes() const { return m_modeAmplitudes; }
    // The refinement's minimiser, within the driver's trust region.
    arma::Col<double> minimise(std::shared_ptr<SecondOrderOracle> objective) const {
        return minimiseOffGrid<BfgsTrustRegionSolver>(std::move(objective));
    }
};

struct Driver {
    std::string odir;
    std::unique_ptr<BenchKordi> kordi;

    explicit Driver(int threads = 1, const std::vector<std::string>& more = {}) {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/varnelo_bench_XXXXXX";
        odir = mkdtemp(pattern.data());
        std::vector<std::string> words = {"varnelo",
                                          "--ipdb",
                                          AKE_PDB,
                                          "--iedm",
                                          VARNELO_TEST_DATA_DIR "/maps/1ake.mrc",
                                          "--odir",
                                          odir,
                                          "--nthread",
                                          std::to_string(threads)};
        words.insert(words.end(), more.begin(), more.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        QuietStdout quiet;
        kordi = std::make_unique<BenchKordi>(static_cast<int>(words.size()), argv.data());
        kordi->initThreaded();
        kordi->loadEdm();
        kordi->loadPdb();
        cSequentialTimer timer;
        kordi->computeStructureEdm(timer);
        kordi->zeroPadd();
        kordi->threadedZeroPadd(0);
    }
    ~Driver() {
        std::error_code ec;
        std::filesystem::remove_all(odir, ec);
    }
};

void BM_SaveTopSolution(benchmark::State& state) {
    Driver d(static_cast<int>(state.range(0)));
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> angle(0.0, 6.28), score(0.0, 1.0), small(-0.5, 0.5);
    std::uniform_int_distribution<int> index(0, 63);
    for (int s = 0; s < 1000; ++s) {
        FlexibleFitConformation c(score(rng), index(rng), index(rng), index(rng), arma::Col<double>(),
                                  d.kordi->paddedStructureGrid(), angle(rng), angle(rng), angle(rng));
        c.mDTau = {{small(rng), small(rng), small(rng)}};
        c.mDAlpha = small(rng);
        d.kordi->m_solutions.push_back(c);
    }
    for (auto _ : state) {
        d.kordi->saveTopSolution("Solution");
        d.kordi->saveInputCopies();
        d.kordi->commitResults();
    }
    state.counters["atom_lines_per_s"] = benchmark::Counter(1000.0 * static_cast<double>(d.kordi->atomCount()),
                                                            benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SaveTopSolution)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1000 models of random placements through the solution file
// writer alone, into /dev/null: the formatting, on 1 and on 8 threads, with
// the file system left out.
void BM_SolutionFileWriter(benchmark::State& state) {
    const Structure structure = loadStructure(AKE_PDB);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> angle(0.0, 6.28), shift(-20.0, 20.0), small(-0.5, 0.5);
    std::vector<SolutionModel> models(1000);
    for (SolutionModel& m : models) {
        m.score = small(rng);
        m.tau = cVector3(shift(rng), shift(rng), shift(rng));
        m.angles = {{angle(rng), angle(rng), angle(rng)}};
        m.R.rotationXYZ(m.angles[2], m.angles[1], m.angles[0]);
        m.dTau = {{small(rng), small(rng), small(rng)}};
        m.dR = cVector3(small(rng), 0.0, 0.0);
    }
    const SolutionFileWriter writer(structure.atoms, akePositions(), cVector3(30.0, 40.0, 20.0), cVector3(30.0, 40.0, 20.0), nullptr,
                                    static_cast<std::uint64_t>(state.range(0)));
    for (auto _ : state) {
        cResultFile device("/dev/null");
        if (!writer.write(device, models).empty()) state.SkipWithError("the models were not written");
    }
    state.counters["atom_lines_per_s"] = benchmark::Counter(
        static_cast<double>(models.size() * structure.atoms.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SolutionFileWriter)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TurnMapIntoSlot(benchmark::State& state) {
    Driver d;
    const bool keepRotation = state.range(0) == 1;
    std::vector<double> out(static_cast<std::size_t>(d.kordi->mapGrid().getTotalSize()));
    const std::vector<double> values = d.kordi->mapValues();
    std::array<double, 3> angles{{0.3, 1.1, -0.7}};
    for (auto _ : state) {
        angles[0] += 1e-3;
        if (keepRotation)
            d.kordi->threadedSetEulerAngles(angles, 0);
        else
            ElectronDensity::rotateNonZeroPadded(values, d.kordi->mapGrid(), angles,
                                                 d.kordi->mapGrid(), out.data(), 0.0);
    }
    state.SetLabel(keepRotation ? "slot's MapRotation kept" : "stand-alone");
}
BENCHMARK(BM_TurnMapIntoSlot)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// What a loop costs per index beyond the work (each takes the lock once per
// index): the scan hands its rotations out one by one, the static loop
// runs fixed blocks.
template <typename Base>
class NoWorkThread : public Base {
public:
    using Base::Base;

protected:
    void doStep(unsigned long k) override { benchmark::DoNotOptimize(k); }
};

template <typename Loop>
void loopStep(benchmark::State& state) {
    const std::uint64_t count = 200000;
    QuietStdout quiet;
    for (auto _ : state) {
        Loop loop(8, count);
        loop.getRunner().run();
    }
    state.counters["ns_per_index"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void BM_StaticLoopStep(benchmark::State& state) {
    loopStep<StaticParallelForEach<NoWorkThread<StaticForEachThread>>>(state);
}
BENCHMARK(BM_StaticLoopStep)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DynamicLoopStep(benchmark::State& state) {
    loopStep<DynamicParallelForEach<NoWorkThread<DynamicForEachThread>>>(state);
}
BENCHMARK(BM_DynamicLoopStep)->Unit(benchmark::kMillisecond)->UseRealTime();

// The minimisation of refineInputPDB on the same inputs: the density on the
// map's lattice one cell lower, the filtered map, the rotation centre at the
// centre of the map's box, the driver's trust region.  Returns its steps.
unsigned long countRefinementSteps(const BenchKordi& kordi) {
    const cGrid& map = kordi.mapGrid();
    auto grid = std::make_shared<cGrid>(map);
    grid->mBBox = cBBox(map.mBBox.mMin - map.mCellDim, map.mBBox.mMax - map.mCellDim);
    std::vector<double> target = kordi.mapValues();
    fccf::filterValues(target, kordi.getWorkflow().m_filtersigma.getValue());
    const std::vector<std::array<double, 3>>& positions = kordi.positions();
    auto density = std::make_shared<ElectronDensity>(positions.data(), kordi.sigma(), positions.size(), grid,
                                                     kordi.normalModes(), kordi.modeAmplitudes(),
                                                     ElectronDensity::EPSILON);
    density->setRotationCenter((map.mBBox.mMin + map.mBBox.mMax) * 0.5);
    const unsigned long n = 6 + kordi.modeAmplitudes().n_elem;
    auto oracle = std::make_shared<CountingOracle<ConformationOracle>>(target, density, n);
    kordi.minimise(oracle);
    return oracle->values;
}

void BM_RefineInputPDB(benchmark::State& state) {
    const std::string modes = std::to_string(state.range(0));
    unsigned long steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Driver d(1, {"--nmodes", modes});
        {
            QuietStdout quiet;
            d.kordi->buildHessian();
            d.kordi->performNMA();
            d.kordi->initThreadedRefineTopConformations();
        }
        steps = countRefinementSteps(*d.kordi);
        cSequentialTimer timer;
        QuietStdout quiet;
        state.ResumeTiming();
        if (!d.kordi->refineInputPDB(timer)) state.SkipWithError("the refined structure was not written");
    }
    state.counters["solver_steps"] = static_cast<double>(steps);
}
BENCHMARK(BM_RefineInputPDB)->ArgName("modes")->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
