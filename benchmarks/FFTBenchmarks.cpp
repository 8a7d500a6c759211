// Cost of one cross-correlation by FFT and of its parts on grid sizes of the
// search: cubes of 64^3 and 128^3 points and windows whose counts are
// products of 2, 3, 5 and 7 (75 x 64 x 54 and 96 x 90 x 84).  Arguments: the
// point counts nx, ny, nz, or the side n of a cube for the single transforms.
// The transform pair alone, with measured and estimated plans, is timed by
// GridFFTBenchmarks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "BenchmarkSupport.h"
#include "FFTWrapper/ComplexBuffer.h"
#include "FFTWrapper/MeasuredPlans.h"
#include "FFTWrapper/RealCorssCorelationEngine.h"
#include "Math/cGrid.h"

namespace {

struct Shape {
    int nx, ny, nz;
    explicit Shape(benchmark::State const& state)
        : nx(static_cast<int>(state.range(0))), ny(static_cast<int>(state.range(1))),
          nz(static_cast<int>(state.range(2))) {}
    std::size_t points() const { return static_cast<std::size_t>(nx) * ny * nz; }
    std::size_t spectrum() const { return static_cast<std::size_t>(nx) * ny * (nz / 2 + 1); }
};

cGrid grid(Shape s) {
    unsigned counts[3] = {static_cast<unsigned>(s.nx), static_cast<unsigned>(s.ny), static_cast<unsigned>(s.nz)};
    cBBox box(cVector3(0.0), cVector3(s.nx - 1.0, s.ny - 1.0, s.nz - 1.0));
    return cGrid(box, counts);
}

struct Correlation {
    explicit Correlation(Shape s)
        : grid(::grid(s)), first(randomValues(s.points(), 1)), second(randomValues(s.points(), 2)),
          output(s.points()), engine(grid, first.data(), second.data(), output.data()) {}
    cGrid grid;
    std::vector<double> first, second, output;
    dft::RealCorssCorelationEngine engine;
};

void setPoints(benchmark::State& state, Shape s) {
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.points()));
}

// Both inputs transformed: two forward and one backward transform.
void BM_EngineExecuteBoth(benchmark::State& state) {
    const Shape s(state);
    Correlation c(s);
    for (auto _ : state) {
        c.engine.execute(true, true);
        benchmark::DoNotOptimize(c.output.data());
    }
    setPoints(state, s);
}

// The search's case: a new target, the pattern's spectrum reused.
void BM_EngineExecuteFirstOnly(benchmark::State& state) {
    const Shape s(state);
    Correlation c(s);
    c.engine.execute(true, true);
    for (auto _ : state) {
        c.engine.execute(true, false);
        benchmark::DoNotOptimize(c.output.data());
    }
    setPoints(state, s);
}

// One more map against an already transformed target, from spectra held
// outside the engine: product, backward transform, scaling.
void BM_EngineCorrelateSpectra(benchmark::State& state) {
    const Shape s(state);
    Correlation c(s);
    c.engine.execute(true, true);
    dft::ComplexBuffer pattern(c.engine.getSpectrumSize());
    c.engine.transform(c.second.data(), pattern.data());
    std::vector<double> out(s.points());
    for (auto _ : state) {
        c.engine.correlate(c.engine.getFirstSpectrum(), pattern.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    setPoints(state, s);
}

// Each transform alone on an n^3 grid (argument n), with the measured plans.
void BM_RealToComplex(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::size_t points = static_cast<std::size_t>(n) * n * n, m = static_cast<std::size_t>(n) * n * (n / 2 + 1);
    const auto plans = dft::MeasuredPlans::get(n, n, n, 0);
    std::vector<double> in = randomValues(points, 3);
    dft::ComplexBuffer out(m);
    for (auto _ : state) {
        plans->forward(in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points));
}

// The input is refilled outside the timing: the transform destroys it.
void BM_ComplexToReal(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::size_t points = static_cast<std::size_t>(n) * n * n, m = static_cast<std::size_t>(n) * n * (n / 2 + 1);
    const auto plans = dft::MeasuredPlans::get(n, n, n, 0);
    std::vector<double> real = randomValues(points, 4);
    dft::ComplexBuffer spectrum(m), source(m);
    plans->forward(real.data(), source.data());
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(&source.data()[0][0], &source.data()[0][0] + 2 * m, &spectrum.data()[0][0]);
        state.ResumeTiming();
        plans->backward(spectrum.data(), real.data());
        benchmark::DoNotOptimize(real.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points));
}

void shapes(benchmark::internal::Benchmark* b) {
    b->Args({64, 64, 64})->Args({128, 128, 128})->Args({75, 64, 54})->Args({96, 90, 84});
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_EngineExecuteBoth)->Apply(shapes);
BENCHMARK(BM_EngineExecuteFirstOnly)->Apply(shapes);
BENCHMARK(BM_EngineCorrelateSpectra)->Apply(shapes);
BENCHMARK(BM_RealToComplex)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComplexToReal)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
