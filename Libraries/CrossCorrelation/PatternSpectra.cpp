#include "CrossCorrelation/PatternSpectra.h"

#include <algorithm>
#include <utility>

#include "CrossCorrelation/ElectronDensity.h"

namespace {

void release(std::vector<double>& map) { std::vector<double>().swap(map); }

// Spectrum number index of buffers := spectrum of map, then the map goes.
// Buffers are filled in index order, so a missing one is the next to add.
void store(std::vector<dft::ComplexBuffer>& buffers, std::size_t index, std::vector<double>& map,
           dft::RealCorssCorelationEngine const& engine) {
    if (buffers.size() == index) buffers.emplace_back(static_cast<std::size_t>(engine.getSpectrumSize()));
    engine.transform(map.data(), buffers[index].data());
    release(map);
}

}  // namespace

PatternSpectra::PatternSpectra(std::size_t dofs) : mDofs(dofs) {}

std::size_t PatternSpectra::pairIndex(std::size_t r, std::size_t c, std::size_t dofs) {
    const std::size_t low = std::min(r, c), high = std::max(r, c);
    return low * dofs - low * (low - 1) / 2 + (high - low);
}

std::shared_ptr<PatternSpectra> PatternSpectra::evaluate(ElectronDensity const& density, std::size_t dofs,
                                                         bool withHessian,
                                                         dft::RealCorssCorelationEngine const& engine,
                                                         std::vector<double>& values,
                                                         std::shared_ptr<PatternSpectra> reuse) {
    const std::size_t points = values.size();
    std::vector<std::vector<double>> gradients(dofs, std::vector<double>(points));
    std::vector<std::vector<double>> hessians(withHessian ? dofs * dofs : 0, std::vector<double>(points));
    if (withHessian) {
        density.evalRigidFlex(values, gradients, hessians);
        for (std::size_t r = 0; r < dofs; ++r)
            for (std::size_t c = 0; c < r; ++c) release(hessians[r * dofs + c]);
    } else {
        density.evalRigidFlex(values, gradients);
    }

    std::shared_ptr<PatternSpectra> spectra = reuse ? std::move(reuse) : std::shared_ptr<PatternSpectra>(new PatternSpectra(dofs));
    for (std::size_t r = 0; r < dofs; ++r) store(spectra->mGradients, r, gradients[r], engine);
    if (withHessian)
        for (std::size_t r = 0, p = 0; r < dofs; ++r)
            for (std::size_t c = r; c < dofs; ++c, ++p) store(spectra->mHessians, p, hessians[r * dofs + c], engine);
    return spectra;
}
