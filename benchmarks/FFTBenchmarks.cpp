// Cost of one cross-correlation by FFT and of its parts on the padded grid
// sizes of the search.  Arguments: the point count per axis.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "BenchmarkSupport.h"
#include "FFTWrapper/ComplexBuffer.h"
#include "FFTWrapper/FFTPlan.h"
#include "FFTWrapper/RealCorssCorelationEngine.h"
#include "Math/cGrid.h"

namespace {

struct Correlation {
    explicit Correlation(int n)
        : grid(cubicGrid(cVector3(0.0), static_cast<unsigned>(n))), first(randomValues(grid.getTotalSize(), 1)),
          second(randomValues(grid.getTotalSize(), 2)), output(grid.getTotalSize()),
          engine(grid, first.data(), second.data(), output.data()) {}
    cGrid grid;
    std::vector<double> first, second, output;
    dft::RealCorssCorelationEngine engine;
};

void setPoints(benchmark::State& state, int n) {
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n) * n * n);
}

// Both inputs transformed: two forward and one backward transform.
void BM_EngineExecuteBoth(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Correlation c(n);
    for (auto _ : state) {
        c.engine.execute(true, true);
        benchmark::DoNotOptimize(c.output.data());
    }
    setPoints(state, n);
}

// The search's case: a new target, the pattern's spectrum reused.
void BM_EngineExecuteFirstOnly(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Correlation c(n);
    c.engine.execute(true, true);
    for (auto _ : state) {
        c.engine.execute(true, false);
        benchmark::DoNotOptimize(c.output.data());
    }
    setPoints(state, n);
}

// One more map against an already transformed target, from spectra held
// outside the engine: product, backward transform, scaling.
void BM_EngineCorrelateSpectra(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Correlation c(n);
    c.engine.execute(true, true);
    dft::ComplexBuffer pattern(c.engine.getSpectrumSize());
    c.engine.transform(c.second.data(), pattern.data());
    std::vector<double> out(c.grid.getTotalSize());
    for (auto _ : state) {
        c.engine.correlate(c.engine.getFirstSpectrum(), pattern.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    setPoints(state, n);
}

void BM_RealToComplex(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<double> in = randomValues(static_cast<std::size_t>(n) * n * n, 3);
    dft::ComplexBuffer out(static_cast<std::size_t>(n) * n * (n / 2 + 1));
    dft::RealToComplexPlan plan(n, n, n, in.data(), out.data());
    for (auto _ : state) {
        plan.execute();
        benchmark::DoNotOptimize(out.data());
    }
    setPoints(state, n);
}

// The input is refilled outside the timing: the transform destroys it.
void BM_ComplexToReal(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::size_t m = static_cast<std::size_t>(n) * n * (n / 2 + 1);
    std::vector<double> real = randomValues(static_cast<std::size_t>(n) * n * n, 4);
    dft::ComplexBuffer spectrum(m), source(m);
    dft::RealToComplexPlan forward(n, n, n, real.data(), source.data());
    forward.execute();
    dft::ComplexToRealPlan plan(n, n, n, spectrum.data(), real.data());
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(&source.data()[0][0], &source.data()[0][0] + 2 * m, &spectrum.data()[0][0]);
        state.ResumeTiming();
        plan.execute();
        benchmark::DoNotOptimize(real.data());
    }
    setPoints(state, n);
}

}  // namespace

BENCHMARK(BM_EngineExecuteBoth)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineExecuteFirstOnly)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineCorrelateSpectra)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealToComplex)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComplexToReal)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
