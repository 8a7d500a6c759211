// The two transforms of every rotation of the scan, on the correlation
// grids a run actually uses: the forward transform of the turned map and
// the backward transform of its value correlation.  BM_FFTPair uses the
// program's measured plans, BM_EstimatedFFTPair plans made with
// FFTW_ESTIMATE, as builds before the measured plans made them.  The grids
// are given as the first arguments, NXxNYxNZ each (as bench/fit_bench.py
// reads them from the " Best grid size " line of a run), the Google
// Benchmark options after them:
//     GridFFTBenchmarks 100x100x100 40x40x40 --benchmark_format=json
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchmarkSupport.h"
#include "FFTWrapper/ComplexBuffer.h"
#include "FFTWrapper/FFTPlan.h"
#include "FFTWrapper/MeasuredPlans.h"

namespace {

using Counts = std::array<int, 3>;

// The forward transform writes the spectrum that the backward one then
// consumes, so every pass transforms fresh input.
void fftPair(benchmark::State& state, Counts n, bool measured) {
    const std::size_t points = static_cast<std::size_t>(n[0]) * n[1] * n[2];
    std::vector<double> map = randomValues(points, 3), out(points);
    dft::ComplexBuffer spectrum(static_cast<std::size_t>(n[0]) * n[1] * (n[2] / 2 + 1));
    if (measured) {
        const auto plans = dft::MeasuredPlans::get(n[0], n[1], n[2], 0);
        for (auto _ : state) {
            plans->forward(map.data(), spectrum.data());
            plans->backward(spectrum.data(), out.data());
            benchmark::DoNotOptimize(out.data());
        }
    } else {
        dft::RealToComplexPlan forward(n[0], n[1], n[2], map.data(), spectrum.data());
        dft::ComplexToRealPlan backward(n[0], n[1], n[2], spectrum.data(), out.data());
        for (auto _ : state) {
            forward.execute();
            backward.execute();
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points));
}

bool parseCounts(char const* word, Counts& n) {
    char tail = 0;
    return std::sscanf(word, "%dx%dx%d%c", &n[0], &n[1], &n[2], &tail) == 3 && n[0] > 0 && n[1] > 0 && n[2] > 0;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    for (Counts n; first < argc && parseCounts(argv[first], n); ++first) {
        const std::string grid = std::to_string(n[0]) + "x" + std::to_string(n[1]) + "x" + std::to_string(n[2]);
        benchmark::RegisterBenchmark(("BM_FFTPair/" + grid).c_str(), fftPair, n, true)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_EstimatedFFTPair/" + grid).c_str(), fftPair, n, false)
            ->Unit(benchmark::kMillisecond);
    }
    if (first == 1) {
        std::fprintf(stderr, "Usage: %s NXxNYxNZ [NXxNYxNZ ...] [benchmark options]\n", argv[0]);
        return 1;
    }
    // The grids are not Google Benchmark's options.
    argv[first - 1] = argv[0];
    int rest = argc - first + 1;
    benchmark::Initialize(&rest, argv + first - 1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
