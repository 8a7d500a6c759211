/*
 * Evaluates the negated overlap of a moved density with a fixed target, and its derivatives. Each
 * evaluation moves the density model to x, has it fill the member maps, and reduces every map to
 * one number against the target. The integral is linear in the map, so the same reduction serves
 * values, gradients and Hessian entries. The maps are overwritten by the next evaluation.
 */
#include "CrossCorrelation/ConformationOracle.h"

#include <utility>

#include "CrossCorrelation/fccf.h"

ConformationOracle::ConformationOracle(std::vector<double> const& target, std::shared_ptr<ElectronDensity> density,
                                       unsigned long n)
    : m_density(std::move(density)),
      m_target(target),
      m_values(target.size(), 0.0),
      m_gradients(n),
      m_hessians(n * (n + 1) / 2),
      m_numDof(n) {}

ConformationOracle::OffGridDof ConformationOracle::getOffGridDof(arma::Col<double> const& x) const {
    return fccf::splitOffGridDof(x);
}

void ConformationOracle::moveTo(arma::Col<double> const& x) {
    const auto [t, w, q] = getOffGridDof(x);
    m_density->setOffGridDof(t, w, q);
}

void ConformationOracle::sizeBuffers(std::vector<std::vector<double>>& buffers, std::size_t count) const {
    buffers.resize(count);
    for (std::vector<double>& b : buffers) b.resize(m_target.size());
}

double ConformationOracle::negatedOverlap(std::vector<double> const& map) const {
    return -fccf::getIntegral(m_target, map, true);
}

// Reads the derivative maps as the density model last filled them, so it must come after
// evalRigidFlex or evalRigidFlexPairs for the same x.
void ConformationOracle::writeGradient(arma::Col<double>& grad) const {
    for (std::size_t j = 0; j < m_numDof; ++j) grad(j) = negatedOverlap(m_gradients[j]);
}

// The value alone needs no derivative maps: the density is evaluated without
// them, which spares n maps per call.
double ConformationOracle::getFunctionValue(arma::Col<double> const& x) {
    moveTo(x);
    m_density->eval(m_values);
    return negatedOverlap(m_values);
}

double ConformationOracle::getFunctionGradient(arma::Col<double> const& x, arma::Col<double>& grad) {
    sizeBuffers(m_gradients, m_numDof);
    moveTo(x);
    m_density->evalRigidFlex(m_values, m_gradients);
    writeGradient(grad);
    return negatedOverlap(m_values);
}

double ConformationOracle::getFunctionGradiantAndHessian(arma::Col<double> const& x, arma::Col<double>& grad,
                                                         arma::Mat<double>& hess) {
    sizeBuffers(m_gradients, m_numDof);
    sizeBuffers(m_hessians, m_numDof * (m_numDof + 1) / 2);
    moveTo(x);
    m_density->evalRigidFlexPairs(m_values, m_gradients, m_hessians);
    writeGradient(grad);
    // pair walks the upper triangle row by row, in step with the order of m_hessians: for n = 6,
    // maps 0 to 5 are (0,0) to (0,5), map 6 is (1,1), and map 20, the last, is (5,5).
    std::size_t pair = 0;
    for (std::size_t i = 0; i < m_numDof; ++i)
        for (std::size_t j = i; j < m_numDof; ++j) {
            const double h = negatedOverlap(m_hessians[pair++]);
            hess(i, j) = h;
            hess(j, i) = h;
        }
    return negatedOverlap(m_values);
}
