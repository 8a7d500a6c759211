#include "CrossCorrelation/PatternSpectra.h"

#include <algorithm>
#include <utility>

#include "CrossCorrelation/ElectronDensity.h"

namespace {

void release(std::vector<double>& map) { std::vector<double>().swap(map); }

// Spectrum number index of buffers := spectrum of map.  Buffers are filled
// in index order, so a missing one is the next to add.
void store(std::vector<dft::ComplexBuffer>& buffers, std::size_t index, std::vector<double>& map,
           dft::RealCorssCorelationEngine const& engine, bool keepMap) {
    if (buffers.size() == index) buffers.emplace_back(static_cast<std::size_t>(engine.getSpectrumSize()));
    engine.transform(map.data(), buffers[index].data());
    if (!keepMap) release(map);
}

void presize(std::vector<std::vector<double>>& maps, std::size_t count, std::size_t points) {
    if (maps.size() != count) maps.assign(count, std::vector<double>());
    for (auto& map : maps) map.resize(points);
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
    presize(maps.gradients, dofs, points);
    presize(maps.hessians, withHessian ? pairCount(dofs) : 0, points);
    if (withHessian)
        density.evalRigidFlexPairs(values, maps.gradients, maps.hessians);
    else
        density.evalRigidFlex(values, maps.gradients);

    std::shared_ptr<PatternSpectra> spectra =
        reuse ? std::move(reuse)
              : std::shared_ptr<PatternSpectra>(
                    new PatternSpectra(dofs, static_cast<std::size_t>(engine.getSpectrumSize())));
    engine.transform(values.data(), spectra->mValue.data());
    for (std::size_t r = 0; r < dofs; ++r) store(spectra->mGradients, r, maps.gradients[r], engine, keepMaps);
    for (std::size_t p = 0; p < maps.hessians.size(); ++p)
        store(spectra->mHessians, p, maps.hessians[p], engine, keepMaps);
    if (!keepMaps) maps = EvaluationMaps();
    maps.evaluatedBefore = true;
    return spectra;
}
