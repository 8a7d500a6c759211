#include "CrossCorrelation/PatternSpectra.h"

#include <algorithm>
#include <utility>

#include "CrossCorrelation/ElectronDensity.h"
#include "CrossCorrelation/ParallelFor.h"

namespace {

// Sizing a map writes every value, which is the first touch of its memory:
// spread over the threads, since first touches are slow where page faults
// are.
void presize(std::vector<std::vector<double>>& maps, std::size_t count, std::size_t points, unsigned int threads) {
    if (maps.size() != count) maps.assign(count, std::vector<double>());
    parallelFor(maps.size(), threads, [&](std::size_t m) { maps[m].resize(points); });
}

// Grows buffers to count spectra of the given size.
void reserveSpectra(std::vector<dft::ComplexBuffer>& buffers, std::size_t count, std::size_t size) {
    while (buffers.size() < count) buffers.emplace_back(size);
}

}  // namespace

PatternSpectra::PatternSpectra(std::size_t dofs, std::size_t spectrumSize) : mDofs(dofs), mValue(spectrumSize) {}

std::size_t PatternSpectra::pairIndex(std::size_t r, std::size_t c, std::size_t dofs) {
    const std::size_t low = std::min(r, c), high = std::max(r, c);
    return low * dofs - low * (low - 1) / 2 + (high - low);
}

std::shared_ptr<PatternSpectra> PatternSpectra::evaluate(ElectronDensity const& density, std::size_t dofs,
                                                         bool withHessian, dft::RealCorssCorelationEngine const& engine,
                                                         std::vector<double>& values,
                                                         std::shared_ptr<PatternSpectra> reuse, EvaluationMaps& maps) {
    const bool keepMaps = maps.evaluatedBefore;
    const std::size_t points = values.size();
    const unsigned int threads = density.getEvaluationThreads();
    presize(maps.gradients, dofs, points, threads);
    presize(maps.hessians, withHessian ? pairCount(dofs) : 0, points, threads);
    if (withHessian)
        density.evalRigidFlexPairs(values, maps.gradients, maps.hessians);
    else
        density.evalRigidFlex(values, maps.gradients);

    const std::size_t spectrumSize = static_cast<std::size_t>(engine.getSpectrumSize());
    std::shared_ptr<PatternSpectra> spectra =
        reuse ? std::move(reuse) : std::shared_ptr<PatternSpectra>(new PatternSpectra(dofs, spectrumSize));
    reserveSpectra(spectra->mGradients, dofs, spectrumSize);
    reserveSpectra(spectra->mHessians, maps.hessians.size(), spectrumSize);

    // Each map to its spectrum, by the threads that evaluated the maps; a
    // map evaluated for the first time is released as soon as its spectrum
    // exists.
    std::vector<std::pair<std::vector<double>*, fftw_complex*>> transforms{{&values, spectra->mValue.data()}};
    for (std::size_t r = 0; r < dofs; ++r) transforms.emplace_back(&maps.gradients[r], spectra->mGradients[r].data());
    for (std::size_t p = 0; p < maps.hessians.size(); ++p)
        transforms.emplace_back(&maps.hessians[p], spectra->mHessians[p].data());
    parallelFor(transforms.size(), threads, [&](std::size_t t) {
        std::vector<double>& map = *transforms[t].first;
        engine.transform(map.data(), transforms[t].second);
        if (!keepMaps && t > 0) std::vector<double>().swap(map);
    });
    if (!keepMaps) maps = EvaluationMaps();
    maps.evaluatedBefore = true;
    return spectra;
}
