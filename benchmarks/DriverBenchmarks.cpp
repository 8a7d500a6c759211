// The driver's own work around the search, on adenylate kinase (1661 atoms)
// and its 64^3 map:
// - BM_SaveTopSolution: one solution file of 1000 models (the default
//   capacity), each with its records and every atom moved and written.
// - BM_TurnMapIntoSlot: one rotation of the scan's map step, the map turned
//   into a worker's buffer on the correlation window with the worker's
//   MapRotation kept (threadedSetEulerAngles), against the stand-alone turn
//   into a buffer of the map's own grid, which finds the map's non-zero
//   box again every time (ElectronDensity::rotateNonZeroPadded).
// - BM_StaticLoopStep: the cost that the static loop adds to each index
//   (the lock, the shared counter and the bar) on 8 workers.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Application/Kordi.h"
#include "Application/StaticParallelForEach.h"
#include "BenchmarkSupport.h"
#include "CrossCorrelation/ElectronDensity.h"
#include "CrossCorrelation/FlexibleFitConformation.h"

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
    const std::vector<double>& mapValues() const { return m_mapValues; }
    const cGrid& mapGrid() const { return m_map.mGrid; }
    std::size_t atomCount() const { return m_atoms.size(); }
};

struct Driver {
    std::string odir;
    std::unique_ptr<BenchKordi> kordi;

    Driver() {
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
                                          "1"};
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
    Driver d;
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
    for (auto _ : state) d.kordi->saveTopSolution("Solution");
    state.counters["atom_lines_per_s"] = benchmark::Counter(1000.0 * static_cast<double>(d.kordi->atomCount()),
                                                            benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SaveTopSolution)->Unit(benchmark::kMillisecond);

void BM_TurnMapIntoSlot(benchmark::State& state) {
    Driver d;
    const bool keepRotation = state.range(0) == 1;
    std::vector<double> out(static_cast<std::size_t>(d.kordi->mapGrid().getTotalSize()));
    std::array<double, 3> angles{{0.3, 1.1, -0.7}};
    for (auto _ : state) {
        angles[0] += 1e-3;
        if (keepRotation)
            d.kordi->threadedSetEulerAngles(angles, 0);
        else
            ElectronDensity::rotateNonZeroPadded(d.kordi->mapValues(), d.kordi->mapGrid(), angles,
                                                 d.kordi->mapGrid(), out.data(), 0.0);
    }
    state.SetLabel(keepRotation ? "slot's MapRotation kept" : "stand-alone");
}
BENCHMARK(BM_TurnMapIntoSlot)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

class NoWorkThread : public StaticForEachThread {
public:
    using StaticForEachThread::StaticForEachThread;

protected:
    void doStep(unsigned long k) override { benchmark::DoNotOptimize(k); }
};

void BM_StaticLoopStep(benchmark::State& state) {
    const std::uint64_t count = 200000;
    QuietStdout quiet;
    for (auto _ : state) {
        StaticParallelForEach<NoWorkThread> loop(8, count);
        loop.getRunner().run();
    }
    state.counters["ns_per_index"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}
BENCHMARK(BM_StaticLoopStep)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
