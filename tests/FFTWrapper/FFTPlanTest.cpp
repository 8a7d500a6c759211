/*
 * Checks forward and backward FFT plans against a closed form, against each other and on arguments
 * they must refuse. A plan is bound to two arrays when it is made: execute() without arguments
 * runs on those, and the form with two arguments runs on others of the same alignment. The free
 * functions handle the same plans through pointers, and the order of the array arguments picks the
 * direction. Nothing is normalised, so a round trip multiplies by the number of points.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "FFTWrapper/ComplexBuffer.h"
#include "FFTWrapper/FFTPlan.h"
#include "FFTTestSupport.h"

namespace {

constexpr double PI = 3.14159265358979323846;

}  // namespace

// The spectrum of a single 1 at (a, b, c) is exp(-2 pi i (k1 a/nx + k2 b/ny
// + k3 c/nz)) at half-spectrum index (k1*ny + k2)*(nz/2 + 1) + k3: this pins
// the axis order, the sign of the forward transform and the layout.
TEST(FFTPlan, ForwardTransformOfAnImpulse) {
    // The last axis keeps nz/2 + 1 frequencies, here 5/2 + 1 = 3, so 60 real values give 36
    // complex ones.
    const int nx = 3, ny = 4, nz = 5, nzc = nz / 2 + 1;
    std::vector<double> in(nx * ny * nz, 0.0);
    dft::ComplexBuffer out(nx * ny * nzc);
    dft::RealToComplexPlan plan(nx, ny, nz, in.data(), out.data());

    const int a = 2, b = 1, c = 3;
    // The last axis runs fastest: (2*4 + 1)*5 + 3 = 48.
    in[(a * ny + b) * nz + c] = 1.0;
    plan.execute();
    for (int k1 = 0; k1 < nx; ++k1)
        for (int k2 = 0; k2 < ny; ++k2)
            for (int k3 = 0; k3 < nzc; ++k3) {
                const double phase = -2.0 * PI * (double(k1 * a) / nx + double(k2 * b) / ny + double(k3 * c) / nz);
                const auto& v = out.data()[(k1 * ny + k2) * nzc + k3];
                EXPECT_NEAR(v[0], std::cos(phase), 1e-14) << k1 << " " << k2 << " " << k3;
                EXPECT_NEAR(v[1], std::sin(phase), 1e-14) << k1 << " " << k2 << " " << k3;
            }
}

// backward(forward(a)) = N a, the input of the forward transform unchanged.
TEST(FFTPlan, RoundTripThroughFreeFunctionsScalesByPointCount) {
    struct Shape { int nx, ny, nz; };
    for (Shape s : {Shape{3, 5, 7}, Shape{4, 2, 6}, Shape{1, 1, 1}, Shape{2, 9, 1}}) {
        const int n = s.nx * s.ny * s.nz, m = s.nx * s.ny * (s.nz / 2 + 1);
        std::vector<double> in = randomValues(n, 11), original = in, back(n);
        dft::ComplexBuffer spectrum(m);
        // The input is filled before planning, so the comparison with original also catches a
        // planner that writes to its arrays.
        dft::RealToComplexPlan* forward = dft::create_plan(s.nx, s.ny, s.nz, in.data(), spectrum.data());
        dft::ComplexToRealPlan* backward = dft::create_plan(s.nx, s.ny, s.nz, spectrum.data(), back.data());
        dft::execute_plan(forward);
        EXPECT_EQ(in, original);
        dft::execute_plan(backward);
        // The tolerance grows with n because the values do: 3 x 5 x 7 scales them by 105.
        for (int i = 0; i < n; ++i) EXPECT_NEAR(back[i], n * original[i], 1e-12 * n) << i;
        dft::destroy_plan(forward);
        dft::destroy_plan(backward);
    }
    // The casts select the overload, which a bare nullptr would leave ambiguous; destroying a null
    // plan must do nothing.
    dft::destroy_plan(static_cast<dft::RealToComplexPlan*>(nullptr));
    dft::destroy_plan(static_cast<dft::ComplexToRealPlan*>(nullptr));
}

// A plan run on other arrays gives what a plan made on them gives, and
// leaves its own arrays alone.
TEST(FFTPlan, RunOnOtherArrays) {
    const int nx = 5, ny = 3, nz = 4, n = nx * ny * nz, m = nx * ny * (nz / 2 + 1);
    std::vector<double> own(n, 0.0), other = randomValues(n, 5), otherCopy = other;
    dft::ComplexBuffer ownSpectrum(m), otherSpectrum(m), reference(m);
    // The marker -7 is set before the plan exists, so a write during planning or execution would
    // show at the entry checked below.
    for (int i = 0; i < m; ++i) ownSpectrum.data()[i][0] = ownSpectrum.data()[i][1] = -7.0;

    const dft::RealToComplexPlan forward(nx, ny, nz, own.data(), ownSpectrum.data());
    forward.execute(other.data(), otherSpectrum.data());
    EXPECT_EQ(other, otherCopy);
    EXPECT_EQ(ownSpectrum.data()[m - 1][0], -7.0);
    dft::RealToComplexPlan direct(nx, ny, nz, otherCopy.data(), reference.data());
    direct.execute();
    // Compared exactly, and before the backward run, since FFTW's multi-dimensional
    // complex-to-real transforms overwrite their input by default.
    for (int i = 0; i < m; ++i) {
        EXPECT_EQ(otherSpectrum.data()[i][0], reference.data()[i][0]);
        EXPECT_EQ(otherSpectrum.data()[i][1], reference.data()[i][1]);
    }

    std::vector<double> ownOut(n, -7.0), otherOut(n);
    const dft::ComplexToRealPlan backward(nx, ny, nz, ownSpectrum.data(), ownOut.data());
    backward.execute(otherSpectrum.data(), otherOut.data());
    EXPECT_EQ(ownOut[0], -7.0);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(otherOut[i], n * otherCopy[i], 1e-12 * n);
}

TEST(FFTPlan, RefusesArraysTheFftwPlanCannotRunOn) {
    const int nx = 2, ny = 3, nz = 4, n = nx * ny * nz, m = nx * ny * (nz / 2 + 1);
    // Storage from ComplexBuffer starts at FFTW's alignment, so real + 1 is off by one double; n
    // complex entries leave ample room for that shift.
    dft::ComplexBuffer realStore(n), spectrum(m + 1);
    double* real = &realStore.data()[0][0];
    dft::RealToComplexPlan forward(nx, ny, nz, real, spectrum.data());
    dft::ComplexToRealPlan backward(nx, ny, nz, spectrum.data(), real);

    // One double off the planned alignment.
    EXPECT_THROW(forward.execute(real + 1, spectrum.data()), std::invalid_argument);
    EXPECT_THROW(backward.execute(spectrum.data(), real + 1), std::invalid_argument);
    // In place, while the plans were made out of place.
    EXPECT_THROW(forward.execute(&spectrum.data()[0][0], spectrum.data()), std::invalid_argument);
    EXPECT_THROW(backward.execute(spectrum.data(), &spectrum.data()[0][0]), std::invalid_argument);
}

TEST(FFTPlan, ImpossiblePlanThrows) {
    std::vector<double> real(8);
    dft::ComplexBuffer spectrum(8);
    EXPECT_THROW(dft::create_plan(0, 2, 2, real.data(), spectrum.data()), std::runtime_error);
    EXPECT_THROW(dft::create_plan(2, -1, 2, spectrum.data(), real.data()), std::runtime_error);
    try {
        dft::RealToComplexPlan plan(4, 0, 3, real.data(), spectrum.data());
        // FAIL returns from the test, so the handler below sees only what the constructor threw.
        FAIL() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_NE(std::string(e.what()).find("4 x 0 x 3"), std::string::npos) << e.what();
    }
}
