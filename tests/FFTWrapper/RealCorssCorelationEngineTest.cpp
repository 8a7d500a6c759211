#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include "FFTWrapper/ComplexBuffer.h"
#include "FFTWrapper/RealCorssCorelationEngine.h"
#include "Math/cGrid.h"
#include "FFTTestSupport.h"

namespace {

constexpr double PI = 3.14159265358979323846;
const double NORM = 1.0 / (8.0 * PI * PI * PI);

static_assert(!std::is_copy_constructible<dft::RealCorssCorelationEngine>::value, "an engine's spectra are its own");
static_assert(!std::is_copy_assignable<dft::RealCorssCorelationEngine>::value, "an engine's spectra are its own");

struct Shape {
    unsigned int nx, ny, nz;
};

cGrid makeGrid(Shape s) {
    cBBox box(cVector3(0, 0, 0), cVector3(1, 1, 1));
    unsigned int counts[3] = {s.nx, s.ny, s.nz};
    return cGrid(box, counts);
}

// The defining sum, term by term, at the translation (ti, tj, tk).
double directCorrelationAt(Shape s, std::vector<double> const& first, std::vector<double> const& second, unsigned ti,
                           unsigned tj, unsigned tk) {
    double sum = 0.0;
    for (unsigned i = 0; i < s.nx; ++i)
        for (unsigned j = 0; j < s.ny; ++j)
            for (unsigned k = 0; k < s.nz; ++k)
                sum += first[(i * s.ny + j) * s.nz + k] *
                       second[(((i + ti) % s.nx) * s.ny + (j + tj) % s.ny) * s.nz + (k + tk) % s.nz];
    return sum * NORM;
}

// The defining sum at every translation.
std::vector<double> directCorrelation(Shape s, std::vector<double> const& first, std::vector<double> const& second) {
    std::vector<double> out(first.size(), 0.0);
    for (unsigned ti = 0; ti < s.nx; ++ti)
        for (unsigned tj = 0; tj < s.ny; ++tj)
            for (unsigned tk = 0; tk < s.nz; ++tk)
                out[(ti * s.ny + tj) * s.nz + tk] = directCorrelationAt(s, first, second, ti, tj, tk);
    return out;
}

// Writes into an array an engine is bound to, keeping its address (a vector
// assignment could take over the storage of its source).
void load(std::vector<double>& bound, std::vector<double> const& values) {
    ASSERT_EQ(bound.size(), values.size());
    std::copy(values.begin(), values.end(), bound.begin());
}

void expectClose(std::vector<double> const& actual, std::vector<double> const& expected, double tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "at " << i;
}

// Input buffers of one engine, sized before the engine binds to them.
struct Fixture {
    explicit Fixture(Shape s)
        : shape(s), grid(makeGrid(s)), first(grid.getTotalSize(), 0.0), second(grid.getTotalSize(), 0.0),
          output(grid.getTotalSize(), 0.0), engine(grid, first.data(), second.data(), output.data()) {}
    Shape shape;
    cGrid grid;
    std::vector<double> first, second, output;
    dft::RealCorssCorelationEngine engine;
};

}  // namespace

// Odd and non-cubic shapes: a swapped axis, a conjugate on the wrong side
// (the mirrored shift) or a wrong scale all differ from the direct sum.
TEST(RealCorssCorelationEngine, MatchesTheDirectCircularSum) {
    for (Shape s : {Shape{3, 5, 7}, Shape{7, 3, 5}, Shape{5, 4, 3}, Shape{2, 3, 6}, Shape{1, 1, 1}, Shape{1, 5, 2}}) {
        SCOPED_TRACE(testing::Message() << s.nx << " x " << s.ny << " x " << s.nz);
        Fixture f(s);
        load(f.first, randomValues(f.first.size(), 1));
        load(f.second, randomValues(f.second.size(), 2));
        f.engine.execute(true, true);
        expectClose(f.output, directCorrelation(s, f.first, f.second), 1e-13);
    }
}

// A 1 at a in the first map and a 1 at b in the second give 1/(2 pi)^3 at
// t = (b - a) mod n and 0 elsewhere.
TEST(RealCorssCorelationEngine, ImpulsesGiveTheShiftBetweenThem) {
    const Shape s{4, 4, 5};
    struct Case {
        unsigned a[3], b[3], t[3];
    };
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {{0, 0, 0}, {1, 2, 3}, {1, 2, 3}},
        {{1, 2, 3}, {0, 0, 0}, {3, 2, 2}},
        {{3, 1, 4}, {1, 3, 0}, {2, 2, 1}},
    };
    Fixture f(s);
    for (Case const& c : cases) {
        std::fill(f.first.begin(), f.first.end(), 0.0);
        std::fill(f.second.begin(), f.second.end(), 0.0);
        f.first[f.grid.indexToFlatIndex(c.a[0], c.a[1], c.a[2])] = 1.0;
        f.second[f.grid.indexToFlatIndex(c.b[0], c.b[1], c.b[2])] = 1.0;
        f.engine.execute(true, true);
        const auto peak = f.grid.indexToFlatIndex(c.t[0], c.t[1], c.t[2]);
        for (std::int64_t i = 0; i < f.grid.getTotalSize(); ++i)
            EXPECT_NEAR(f.output[i], i == peak ? NORM : 0.0, 1e-16) << "at " << i << " expected peak " << peak;
    }
}

TEST(RealCorssCorelationEngine, UnchangedInputsReuseTheirSpectra) {
    const Shape s{4, 3, 5};
    Fixture f(s);
    const auto a = randomValues(f.first.size(), 3), b = randomValues(f.first.size(), 4),
               c = randomValues(f.first.size(), 5);
    load(f.first, a);
    load(f.second, b);
    f.engine.execute(true, true);
    const auto ab = f.output;
    expectClose(ab, directCorrelation(s, a, b), 1e-13);

    // The second input changed but is not transformed: the old one stands.
    load(f.second, c);
    f.engine.execute(true, false);
    EXPECT_EQ(f.output, ab);
    f.engine.execute(false, true);
    expectClose(f.output, directCorrelation(s, a, c), 1e-13);

    // Likewise for the first input.
    load(f.first, c);
    f.engine.execute(false, false);
    expectClose(f.output, directCorrelation(s, a, c), 1e-13);
    f.engine.execute(true, false);
    expectClose(f.output, directCorrelation(s, c, c), 1e-13);
}

TEST(RealCorssCorelationEngine, SizesOfMapAndSpectrum) {
    struct Case {
        Shape shape;
        std::uint64_t spectrum;
    };
    for (Case c : {Case{{4, 4, 5}, 48}, Case{{4, 4, 4}, 48}, Case{{3, 5, 7}, 60}, Case{{2, 2, 1}, 4}}) {
        Fixture f(c.shape);
        EXPECT_EQ(f.engine.getSpectrumSize(), c.spectrum);
        EXPECT_EQ(f.engine.getGridSize(), static_cast<std::int64_t>(c.shape.nx * c.shape.ny * c.shape.nz));
    }
}

// One map transformed once, correlated with the shared spectra of several
// others, into outputs that are not the engine's.
TEST(RealCorssCorelationEngine, CorrelatesSpectraHeldOutside) {
    const Shape s{5, 3, 4};
    Fixture f(s);
    load(f.first, randomValues(f.first.size(), 6));
    load(f.second, randomValues(f.first.size(), 7));
    f.engine.execute(true, true);

    std::vector<std::vector<double>> maps;
    std::vector<dft::ComplexBuffer> spectra;
    for (unsigned seed = 10; seed < 13; ++seed) {
        maps.push_back(randomValues(f.first.size(), seed));
        spectra.emplace_back(f.engine.getSpectrumSize());
        const auto before = maps.back();
        f.engine.transform(maps.back().data(), spectra.back().data());
        EXPECT_EQ(maps.back(), before);
    }
    for (std::size_t p = 0; p < maps.size(); ++p) {
        std::vector<double> out(f.first.size());
        f.engine.correlate(f.engine.getFirstSpectrum(), spectra[p].data(), out.data());
        expectClose(out, directCorrelation(s, f.first, maps[p]), 1e-13);
    }
    // The engine's own spectra and output are untouched by the above.
    std::vector<double> own(f.first.size());
    f.engine.correlate(f.engine.getFirstSpectrum(), f.engine.getSecondSpectrum(), own.data());
    EXPECT_EQ(own, f.output);
    // The order of the spectra is the direction of the shift.
    std::vector<double> swapped(f.first.size());
    f.engine.correlate(spectra[0].data(), f.engine.getFirstSpectrum(), swapped.data());
    expectClose(swapped, directCorrelation(s, maps[0], f.first), 1e-13);
}

// Workers with engines of their own correlate spectra that one of them
// computed, at the same time; each gets what it gets alone.
TEST(RealCorssCorelationEngine, WorkersShareSpectraReadOnly) {
    const Shape s{6, 5, 7};
    Fixture a(s), b(s);
    std::vector<double> pattern = randomValues(a.first.size(), 20);
    dft::ComplexBuffer patternSpectrum(a.engine.getSpectrumSize());
    a.engine.transform(pattern.data(), patternSpectrum.data());
    load(a.first, randomValues(a.first.size(), 21));
    load(b.first, randomValues(b.first.size(), 22));

    std::vector<double> outA(a.first.size()), outB(b.first.size());
    auto work = [&patternSpectrum](Fixture& f, std::vector<double>& out) {
        for (int repeat = 0; repeat < 20; ++repeat) {
            f.engine.execute(true, false);
            f.engine.correlate(f.engine.getFirstSpectrum(), patternSpectrum.data(), out.data());
        }
    };
    std::thread ta(work, std::ref(a), std::ref(outA));
    std::thread tb(work, std::ref(b), std::ref(outB));
    ta.join();
    tb.join();
    expectClose(outA, directCorrelation(s, a.first, pattern), 1e-13);
    expectClose(outB, directCorrelation(s, b.first, pattern), 1e-13);
}

TEST(RealCorssCorelationEngine, RefusesMisalignedOutsideArrays) {
    Fixture f(Shape{3, 4, 5});
    dft::ComplexBuffer store(f.first.size()), spectrum(f.engine.getSpectrumSize());
    double* misaligned = &store.data()[0][0] + 1;
    EXPECT_THROW(f.engine.transform(misaligned, spectrum.data()), std::invalid_argument);
    f.engine.transform(f.second.data(), spectrum.data());
    EXPECT_THROW(f.engine.correlate(spectrum.data(), spectrum.data(), misaligned), std::invalid_argument);
}

TEST(RealCorssCorelationEngine, GridWithoutPointsThrows) {
    const cGrid grid = makeGrid(Shape{4, 0, 4});
    std::vector<double> a(1), b(1), c(1);
    EXPECT_THROW(dft::RealCorssCorelationEngine(grid, a.data(), b.data(), c.data()), std::runtime_error);
}

// Grids of the sizes a scan correlates on (products of 2, 3, 5 and 7), the
// output against the defining sum at sampled translations; the map is
// given by its spectrum, as the scan's slots give the shared value map's.
TEST(RealCorssCorelationEngine, CorrelatesWithAGivenSpectrumOnScanSizes) {
    for (Shape s : {Shape{25, 24, 18}, Shape{21, 20, 14}}) {
        SCOPED_TRACE(testing::Message() << s.nx << " x " << s.ny << " x " << s.nz);
        Fixture f(s);
        load(f.first, randomValues(f.first.size(), 50));
        const std::vector<double> map = randomValues(f.first.size(), 51);
        dft::ComplexBuffer spectrum(f.engine.getSpectrumSize());
        f.engine.transform(map.data(), spectrum.data());
        std::fill(f.second.begin(), f.second.end(), 0.0);
        f.engine.executeWith(spectrum.data());
        for (unsigned t : {0u, 1u, 4u}) {
            const unsigned ti = (t * 17) % s.nx, tj = (t * 29 + 3) % s.ny, tk = (t * 41 + 5) % s.nz;
            EXPECT_NEAR(f.output[(ti * s.ny + tj) * s.nz + tk], directCorrelationAt(s, f.first, map, ti, tj, tk), 1e-11)
                << ti << " " << tj << " " << tk;
        }
    }
}
