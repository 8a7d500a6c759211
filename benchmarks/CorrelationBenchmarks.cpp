// The third-order cross-correlation of the search on correlation grids of
// 64^3 and 128^3 points, with 0 and 10 normal modes:
// - one execution with all its derivative outputs (the value correlation and
//   the first read of a derivative output), beside the time of the FFTs that
//   it performs (one forward transform of the target and one inverse
//   transform per map: 1 + M + M(M+1)/2, M = 6 + modes);
// - one rotation of the scan, execute() and addConformations(), when the
//   rotation fills an empty set of capacity 1000 and when it adds nothing to
//   a full set whose worst score beats every point;
// - the memory per worker slot when slot objects share the patterns of the
//   first and each correlates and harvests one rotation;
// - rotations that add nothing, on 1 to 8 workers at once, on a cropped
//   grid of 75 x 64 x 54 points and on 128^3: the thread speed-up of the
//   correlation alone.
//
// The structure is adenylate kinase (tests/data/structures/pdb1ake.pdb) on a
// grid of 1 angstrom cells starting at its box, sigma 2 angstroms; the modes
// are random unit vectors (the cost does not depend on their values) and the
// target map holds random values in [0, 1).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <armadillo>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchmarkSupport.h"
#include "CrossCorrelation/ElectronDensity.h"
#include "CrossCorrelation/FlexibleFitConformation.h"
#include "CrossCorrelation/LimitedSizeSet.h"
#include "CrossCorrelation/ThirdOrderCrossCorrelation.h"
#include "FFTWrapper/ComplexBuffer.h"
#include "FFTWrapper/MeasuredPlans.h"
#include "NMAEngine/NormalModeEngine.h"

namespace {

constexpr double SIGMA = 2.0;
constexpr std::size_t SOLUTIONS = 1000;

using Set = LimitedSizeSet<ZarvineFlexibleFitConformation>;

std::shared_ptr<cGrid const> paddedGrid(unsigned n) {
    const cBBox around = ElectronDensity::getBoundingBox(akePositions(), SIGMA, ElectronDensity::EPSILON, 1.0);
    return std::make_shared<cGrid const>(cubicGrid(around.mMin, n));
}

std::shared_ptr<NormalModeEngine const> randomModes(unsigned count) {
    auto modes = std::make_shared<NormalModeEngine>(count);
    arma::arma_rng::set_seed(17);
    modes->mModes = arma::randn(3 * akePositions().size(), count);
    for (unsigned m = 0; m < count; ++m) modes->mModes.col(m) /= arma::norm(modes->mModes.col(m));
    return modes;
}

std::size_t inverseTransforms(std::size_t M) { return 1 + M + M * (M + 1) / 2; }

double milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The FFTs of one execution, alone: a forward transform of the target and
// the inverse transforms, each on a spectrum refilled outside the timing
// (the inverse transform destroys its input).
struct Transforms {
    explicit Transforms(unsigned n)
        : spectrumSize(static_cast<std::size_t>(n) * n * (n / 2 + 1)),
          real(randomValues(static_cast<std::size_t>(n) * n * n, 5)),
          out(real.size()),
          source(spectrumSize),
          spectrum(spectrumSize),
          plans(dft::MeasuredPlans::get(static_cast<int>(n), static_cast<int>(n), static_cast<int>(n), 0)) {
        forward();
    }
    void forward() { plans->forward(real.data(), source.data()); }
    void backward() { plans->backward(spectrum.data(), out.data()); }
    void refill() { std::memcpy(spectrum.data(), source.data(), spectrumSize * sizeof(fftw_complex)); }

    std::size_t spectrumSize;
    std::vector<double> real, out;
    dft::ComplexBuffer source, spectrum;
    // The plans that the correlation objects run.
    std::shared_ptr<dft::MeasuredPlans const> plans;
};

// One execution and the first read of a derivative output, which computes
// them all.  Arguments: points per axis, number of modes.
void BM_ThirdOrderExecute(benchmark::State& state) {
    const unsigned n = static_cast<unsigned>(state.range(0));
    const auto grid = paddedGrid(n);
    std::vector<double> target = randomValues(grid->getTotalSize(), 1);
    ThirdOrderCrossCorrelation ccf(target.data(), grid, akePositions(), SIGMA,
                                   randomModes(static_cast<unsigned>(state.range(1))), true);
    // The value map's spectrum and the derivative outputs are made once per
    // object; the loop times the steady state of an object read again and
    // again.
    ccf.execute();
    ccf.getHessianCcf(0, 0);
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ccf.execute();
        benchmark::DoNotOptimize(ccf.getHessianCcf(0, 0).data());
        total += milliseconds(std::chrono::steady_clock::now() - start);
    }
    // The same FFTs alone, measured here too so that the ratio stands beside
    // the time.
    Transforms t(n);
    const std::size_t inverse = inverseTransforms(ccf.getNumDofs());
    double fft = 0.0;
    for (int repeat = 0; repeat < 3; ++repeat) {
        double once = 0.0;
        auto start = std::chrono::steady_clock::now();
        t.forward();
        once += milliseconds(std::chrono::steady_clock::now() - start);
        for (std::size_t k = 0; k < inverse; ++k) {
            t.refill();
            start = std::chrono::steady_clock::now();
            t.backward();
            once += milliseconds(std::chrono::steady_clock::now() - start);
        }
        fft = repeat == 0 ? once : std::min(fft, once);
    }
    const double perExecution = total / static_cast<double>(state.iterations());
    state.counters["M"] = static_cast<double>(ccf.getNumDofs());
    state.counters["ffts"] = static_cast<double>(1 + inverse);
    state.counters["exec_ms"] = perExecution;
    state.counters["fft_ms"] = fft;
    state.counters["exec/fft"] = perExecution / fft;
}

// The FFTs of one execution alone.  Arguments as above.
void BM_ThirdOrderExecuteFFTsOnly(benchmark::State& state) {
    const unsigned n = static_cast<unsigned>(state.range(0));
    const std::size_t inverse = inverseTransforms(6 + static_cast<std::size_t>(state.range(1)));
    Transforms t(n);
    for (auto _ : state) {
        t.forward();
        for (std::size_t k = 0; k < inverse; ++k) {
            state.PauseTiming();
            t.refill();
            state.ResumeTiming();
            t.backward();
        }
        benchmark::DoNotOptimize(t.out.data());
    }
    state.counters["ffts"] = static_cast<double>(1 + inverse);
}

// A set of capacity SOLUTIONS full of records on grid with M degrees of
// freedom, scoring lowest, lowest + 1, ...
Set fullSet(double lowest, std::size_t M, std::shared_ptr<cGrid const> const& grid) {
    Set full(SOLUTIONS);
    for (std::size_t k = 0; k < SOLUTIONS; ++k) {
        ZarvineFlexibleFitConformation record(lowest + static_cast<double>(k), 0, 0, 0,
                                              arma::vec(M - 6, arma::fill::zeros), grid);
        record.mGradient.zeros(M);
        record.mHessian.zeros(M, M);
        full.add(record);
    }
    return full;
}

// One rotation of the scan: execute() and addConformations().  Arguments:
// points per axis, number of modes, and 1 for a rotation that fills an empty
// set of capacity 1000, 0 for one that adds nothing to a full set of 1000
// records whose worst score lies above every point's.
void BM_ThirdOrderRotation(benchmark::State& state) {
    const unsigned n = static_cast<unsigned>(state.range(0));
    const bool adds = state.range(2) != 0;
    const auto grid = paddedGrid(n);
    std::vector<double> target = randomValues(grid->getTotalSize(), 1);
    ThirdOrderCrossCorrelation ccf(target.data(), grid, akePositions(), SIGMA,
                                   randomModes(static_cast<unsigned>(state.range(1))), true);
    ccf.execute();
    const std::size_t M = ccf.getNumDofs();
    const Set full = fullSet(ccf.getMaximum() + 1.0, M, grid);
    double total = 0.0;
    for (auto _ : state) {
        Set set = adds ? Set(SOLUTIONS) : full;
        const auto start = std::chrono::steady_clock::now();
        ccf.execute();
        ccf.addConformations(set, 0.1, 0.2, 0.3);
        total += milliseconds(std::chrono::steady_clock::now() - start);
        if (set.mSet.size() != SOLUTIONS || (set.mSet.rbegin()->mScore > ccf.getMaximum()) == adds) {
            state.SkipWithError("the rotation did not harvest as intended");
            return;
        }
    }
    state.counters["M"] = static_cast<double>(M);
    state.counters["rotation_ms"] = total / static_cast<double>(state.iterations());
}

// The steady state of a fine scan on several workers at once: each worker
// has its own slot (its own target buffer, the patterns shared as the
// driver shares them) and correlates and harvests rotations that add
// nothing to its full set, as nearly every rotation of a fine scan does.
// What limits the speed-up is the memory traffic of the transforms, the
// product of the spectra and the screening of the scores.  Arguments: nx,
// ny, nz of a grid of 1 angstrom cells around the structure, and the
// number of workers; rotation_ms is the time of one rotation of one worker
// (wall time of the loop divided by the rotations of a worker).
void BM_ThirdOrderRotationWorkers(benchmark::State& state) {
    unsigned counts[3] = {static_cast<unsigned>(state.range(0)), static_cast<unsigned>(state.range(1)),
                          static_cast<unsigned>(state.range(2))};
    const std::size_t workers = static_cast<std::size_t>(state.range(3));
    constexpr int ROTATIONS = 20;
    const cBBox around = ElectronDensity::getBoundingBox(akePositions(), SIGMA, ElectronDensity::EPSILON, 1.0);
    cBBox box(around.mMin, around.mMin + cVector3(counts[0] - 1.0, counts[1] - 1.0, counts[2] - 1.0));
    const auto grid = std::make_shared<cGrid const>(box, counts);
    const auto modes = randomModes(0);
    std::vector<std::vector<double>> targets;
    std::vector<std::unique_ptr<ThirdOrderCrossCorrelation>> slots;
    for (std::size_t i = 0; i < workers; ++i) {
        targets.push_back(randomValues(grid->getTotalSize(), static_cast<unsigned>(i + 1)));
        slots.push_back(
            std::make_unique<ThirdOrderCrossCorrelation>(targets.back().data(), grid, akePositions(), SIGMA, modes, false));
    }
    slots[0]->initPatternEdm();
    for (std::size_t i = 1; i < workers; ++i) slots[i]->adoptPatterns(*slots[0]);
    std::vector<Set> sets;
    for (std::size_t i = 0; i < workers; ++i) {
        slots[i]->execute();
        sets.push_back(fullSet(1e9, 6, grid));
    }
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < workers; ++i)
            threads.emplace_back([&, i]() {
                for (int r = 0; r < ROTATIONS; ++r) {
                    slots[i]->execute();
                    slots[i]->addConformations(sets[i], 0.1, 0.2, 0.3);
                }
            });
        for (std::thread& t : threads) t.join();
        total += milliseconds(std::chrono::steady_clock::now() - start);
        for (Set const& set : sets)
            if (set.mSet.size() != SOLUTIONS || set.mSet.rbegin()->mScore != 1e9) {
                state.SkipWithError("a rotation added records to a full set");
                return;
            }
    }
    state.counters["workers"] = static_cast<double>(workers);
    state.counters["rotation_ms"] = total / static_cast<double>(state.iterations()) / ROTATIONS;
}

// kB of a line of /proc/self/status ("VmHWM:", "VmRSS:").
double statusKiB(char const* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key)));
    return -1.0;
}

// Peak resident memory of the worker slots of a search on a 128^3
// correlation grid with no modes, built as the driver builds them: one target buffer
// and one object per slot, slot 0 evaluates the patterns, every other slot
// adopts them, each executes once and harvests into its own set of capacity
// 1000 (which the random target fills).  Measured in a child process, from the
// resident size at its start (main makes every large block a mapping of
// its own, so that what earlier benchmarks freed is not resident any more
// and cannot be reused unseen).  Argument: the number of slots.
void BM_ThirdOrderSlotMemory(benchmark::State& state) {
    const std::size_t slots = static_cast<std::size_t>(state.range(0));
    const auto grid = paddedGrid(128);
    const auto modes = randomModes(0);
    for (auto _ : state) {
        int channel[2];
        if (pipe(channel) != 0) {
            state.SkipWithError("pipe failed");
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(channel[0]);
            double result[4];
            result[0] = statusKiB("VmRSS:");
            {
                std::vector<std::vector<double>> targets;
                std::vector<std::unique_ptr<ThirdOrderCrossCorrelation>> objects;
                for (std::size_t i = 0; i < slots; ++i) {
                    targets.push_back(randomValues(grid->getTotalSize(), static_cast<unsigned>(i + 1)));
                    objects.push_back(std::make_unique<ThirdOrderCrossCorrelation>(
                        targets.back().data(), grid, akePositions(), SIGMA, modes, false));
                }
                const cVector3 centre = (grid->mBBox.mMin + grid->mBBox.mMax) * 0.5;
                objects[0]->setRotationCenter(centre);
                objects[0]->initPatternEdm();
                for (std::size_t i = 1; i < slots; ++i) {
                    objects[i]->setRotationCenter(centre);
                    objects[i]->adoptPatterns(*objects[0]);
                }
                std::vector<Set> sets(slots, Set(SOLUTIONS));
                for (std::size_t i = 0; i < slots; ++i) {
                    objects[i]->execute();
                    objects[i]->addConformations(sets[i], 0.1, 0.2, 0.3);
                }
                result[1] = statusKiB("VmRSS:");
            }
            result[2] = statusKiB("VmHWM:");
            result[3] = 0.0;
            const ssize_t written = write(channel[1], result, sizeof(result));
            _exit(written == static_cast<ssize_t>(sizeof(result)) ? 0 : 1);
        }
        close(channel[1]);
        double result[4] = {0, 0, 0, 0};
        const ssize_t got = read(channel[0], result, sizeof(result));
        close(channel[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (got != static_cast<ssize_t>(sizeof(result)) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the measuring child failed");
            return;
        }
        const double MiB = 1024.0, baseline = result[0] / MiB, steady = result[1] / MiB, peak = result[2] / MiB;
        state.counters["slots"] = static_cast<double>(slots);
        state.counters["base_MiB"] = baseline;
        state.counters["peak_MiB"] = peak;
        state.counters["steady_MiB"] = steady;
        state.counters["peak_per_slot_MiB"] = (peak - baseline) / static_cast<double>(slots);
        state.counters["steady_per_slot_MiB"] = (steady - baseline) / static_cast<double>(slots);
    }
}

void gridsAndModes(benchmark::internal::Benchmark* b) {
    for (int n : {64, 128})
        for (int modes : {0, 10}) b->Args({n, modes});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ThirdOrderSlotMemory)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThirdOrderExecute)->Apply(gridsAndModes)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ThirdOrderExecuteFFTsOnly)->Apply(gridsAndModes)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ThirdOrderRotationWorkers)
    ->ArgsProduct({{75}, {64}, {54}, {1, 2, 4, 8}})
    ->ArgsProduct({{128}, {128}, {128}, {1, 8}})
    ->UseRealTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThirdOrderRotation)
    ->Args({128, 0, 1})
    ->Args({128, 0, 0})
    ->Args({128, 10, 1})
    ->Args({128, 10, 0})
    ->UseRealTime()
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // A fixed threshold also stops glibc from raising it after the first
    // large free, which would keep later maps on the heap.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
