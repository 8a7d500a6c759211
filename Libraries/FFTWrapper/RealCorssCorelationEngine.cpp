#include "FFTWrapper/RealCorssCorelationEngine.h"

#include "FFTWrapper/FFTPlan.h"

namespace dft {
namespace {

constexpr double PI = 3.14159265358979323846;

std::uint64_t spectrumSize(cGrid const& grid) {
    return static_cast<std::uint64_t>(grid.nx) * grid.ny * (grid.nz / 2 + 1);
}

}  // namespace

RealCorssCorelationEngine::RealCorssCorelationEngine(cGrid const& grid, double* first, double* second,
                                                     double* output)
    : mFirstSpectrum(spectrumSize(grid)),
      mSecondSpectrum(spectrumSize(grid)),
      mProduct(spectrumSize(grid)),
      mFirst(first),
      mSecond(second),
      mOutput(output),
      mSpectrumSize(spectrumSize(grid)),
      mGridSize(grid.getTotalSize()) {
    const int nx = static_cast<int>(grid.nx), ny = static_cast<int>(grid.ny), nz = static_cast<int>(grid.nz);
    mForwardFirst = MeasuredPlans::get(nx, ny, nz, alignmentOf(mFirst));
    mForwardSecond = MeasuredPlans::get(nx, ny, nz, alignmentOf(mSecond));
    mBackward = MeasuredPlans::get(nx, ny, nz, alignmentOf(mOutput));
}

RealCorssCorelationEngine::~RealCorssCorelationEngine() = default;

void RealCorssCorelationEngine::execute(bool transformFirst, bool transformSecond) {
    if (transformFirst) mForwardFirst->forward(mFirst, mFirstSpectrum.data());
    if (transformSecond) mForwardSecond->forward(mSecond, mSecondSpectrum.data());
    correlate(mFirstSpectrum.data(), mSecondSpectrum.data(), mOutput);
}

void RealCorssCorelationEngine::executeWith(fftw_complex const* second) {
    mForwardFirst->forward(mFirst, mFirstSpectrum.data());
    correlate(mFirstSpectrum.data(), second, mOutput);
}

void RealCorssCorelationEngine::transform(double const* map, fftw_complex* spectrum) const {
    mForwardFirst->forward(map, spectrum);
}

void RealCorssCorelationEngine::correlate(fftw_complex const* first, fftw_complex const* second, double* output) {
    // The normalisation is applied to the product rather than to the output:
    // the transform is linear, and this spares one pass over the N output
    // values of every correlation (the scan runs dozens per rotation).
    const double scale = 1.0 / ((static_cast<double>(8 * mGridSize) * PI) * PI * PI);
    fftw_complex* product = mProduct.data();
    for (std::uint64_t m = 0; m < mSpectrumSize; ++m) {
        const double re1 = first[m][0], im1 = first[m][1];
        const double re2 = second[m][0], im2 = second[m][1];
        product[m][0] = (re1 * re2 + im1 * im2) * scale;
        product[m][1] = (re1 * im2 - im1 * re2) * scale;
    }
    // The backward transform destroys the product, which is why it is
    // rebuilt on every call.
    mBackward->backward(product, output);
}

}  // namespace dft
