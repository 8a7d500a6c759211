#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FFTWrapper/ComplexBuffer.h"
#include "FFTWrapper/FFTPlan.h"
#include "FFTWrapper/MeasuredPlans.h"
#include "FFTTestSupport.h"

namespace {

constexpr double PI = 3.14159265358979323846;

struct Shape {
    int nx, ny, nz;
    std::size_t points() const { return static_cast<std::size_t>(nx) * ny * nz; }
    std::size_t spectrum() const { return static_cast<std::size_t>(nx) * ny * (nz / 2 + 1); }
};

// The defining sum of the forward transform at half-spectrum index
// (k1*ny + k2)*(nz/2 + 1) + k3.
std::complex<double> directForward(Shape s, std::vector<double> const& a, int k1, int k2, int k3) {
    std::complex<double> sum = 0.0;
    for (int i = 0; i < s.nx; ++i)
        for (int j = 0; j < s.ny; ++j)
            for (int k = 0; k < s.nz; ++k) {
                const double phase =
                    -2.0 * PI * (double(k1 * i) / s.nx + double(k2 * j) / s.ny + double(k3 * k) / s.nz);
                sum += a[(static_cast<std::size_t>(i) * s.ny + j) * s.nz + k] * std::polar(1.0, phase);
            }
    return sum;
}

}  // namespace

// One set of plans per size and alignment while someone holds it; a size
// measured again after its plans were released is planned anew.
TEST(MeasuredPlans, OneSetPerSizeAndAlignment) {
    const auto a = dft::MeasuredPlans::get(6, 5, 7, 0);
    EXPECT_EQ(dft::MeasuredPlans::get(6, 5, 7, 0), a);
    EXPECT_NE(dft::MeasuredPlans::get(6, 7, 5, 0), a);
    EXPECT_NE(dft::MeasuredPlans::get(6, 5, 7, 8), a);
    std::weak_ptr<dft::MeasuredPlans const> released = dft::MeasuredPlans::get(3, 4, 5, 0);
    EXPECT_TRUE(released.expired());
    EXPECT_NE(dft::MeasuredPlans::get(3, 4, 5, 0), nullptr);
}

// The grids of a scan are products of 2, 3, 5 and 7, not powers of two: the
// forward transform of such sizes against the defining sum (at sampled
// frequencies), and the round trip backward(forward(a)) = N a, from several
// threads at once, each on arrays of its own.
TEST(MeasuredPlans, SharedPlansTransformOnEveryThread) {
    for (Shape s : {Shape{15, 14, 9}, Shape{10, 12, 21}, Shape{7, 5, 8}}) {
        SCOPED_TRACE(testing::Message() << s.nx << " x " << s.ny << " x " << s.nz);
        const auto plans = dft::MeasuredPlans::get(s.nx, s.ny, s.nz, 0);
        constexpr int THREADS = 4;
        std::vector<std::vector<double>> inputs, backs(THREADS, std::vector<double>(s.points()));
        std::vector<dft::ComplexBuffer> spectra;
        for (int t = 0; t < THREADS; ++t) {
            inputs.push_back(randomValues(s.points(), 30 + t));
            spectra.emplace_back(s.spectrum());
        }
        std::vector<std::thread> workers;
        for (int t = 0; t < THREADS; ++t)
            workers.emplace_back([&, t]() {
                for (int repeat = 0; repeat < 10; ++repeat) {
                    plans->forward(inputs[t].data(), spectra[t].data());
                    dft::ComplexBuffer copy(s.spectrum());
                    std::copy(&spectra[t].data()[0][0], &spectra[t].data()[0][0] + 2 * s.spectrum(),
                              &copy.data()[0][0]);
                    plans->backward(copy.data(), backs[t].data());
                }
            });
        for (std::thread& w : workers) w.join();

        const int nzc = s.nz / 2 + 1;
        for (int t = 0; t < THREADS; ++t) {
            for (std::size_t i = 0; i < s.points(); ++i)
                ASSERT_NEAR(backs[t][i], static_cast<double>(s.points()) * inputs[t][i], 1e-11) << t << " at " << i;
            for (int k1 : {0, 1, s.nx - 1})
                for (int k2 : {0, 2, s.ny - 1})
                    for (int k3 : {0, 1, nzc - 1}) {
                        const std::complex<double> expected = directForward(s, inputs[t], k1, k2, k3);
                        const auto& v = spectra[t].data()[(static_cast<std::size_t>(k1) * s.ny + k2) * nzc + k3];
                        EXPECT_NEAR(v[0], expected.real(), 1e-11) << k1 << " " << k2 << " " << k3;
                        EXPECT_NEAR(v[1], expected.imag(), 1e-11) << k1 << " " << k2 << " " << k3;
                    }
        }
    }
}

// Plans for real arrays one double off the alignment of fftw_malloc run on
// such arrays and refuse the others, as well as a transform in place.
TEST(MeasuredPlans, RunOnlyOnArraysOfThePlannedLayout) {
    const Shape s{4, 3, 6};
    dft::ComplexBuffer realStore(s.points() / 2 + 1), spectrum(s.spectrum());
    double* aligned = &realStore.data()[0][0];
    double* offset = aligned + 1;
    ASSERT_NE(dft::alignmentOf(offset), dft::alignmentOf(aligned));
    const auto plans = dft::MeasuredPlans::get(s.nx, s.ny, s.nz, dft::alignmentOf(offset));
    const std::vector<double> values = randomValues(s.points(), 40);
    std::copy(values.begin(), values.end(), offset);
    plans->forward(offset, spectrum.data());
    EXPECT_NEAR(spectrum.data()[0][0], std::accumulate(values.begin(), values.end(), 0.0), 1e-13);
    plans->backward(spectrum.data(), offset);
    EXPECT_NEAR(offset[5], static_cast<double>(s.points()) * values[5], 1e-12);

    EXPECT_THROW(plans->forward(aligned, spectrum.data()), std::invalid_argument);
    EXPECT_THROW(plans->backward(spectrum.data(), aligned), std::invalid_argument);
    const auto alignedPlans = dft::MeasuredPlans::get(s.nx, s.ny, s.nz, 0);
    EXPECT_THROW(alignedPlans->forward(aligned, reinterpret_cast<fftw_complex*>(aligned)), std::invalid_argument);
    EXPECT_THROW(alignedPlans->forward(aligned, reinterpret_cast<fftw_complex*>(offset)), std::invalid_argument);
}

TEST(MeasuredPlans, ImpossibleSizesThrow) {
    try {
        dft::MeasuredPlans::get(4, 0, 3, 0);
        FAIL() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_NE(std::string(e.what()).find("4 x 0 x 3"), std::string::npos) << e.what();
    }
    EXPECT_THROW(dft::MeasuredPlans::get(-2, 3, 3, 0), std::runtime_error);
    EXPECT_THROW(dft::MeasuredPlans::get(2, 3, 3, 4), std::invalid_argument);
}
