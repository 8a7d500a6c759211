#include "CrossCorrelation/DisplacementMetric.h"

#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

#include "CrossCorrelation/fccf.h"

namespace {

// Relative weight of the ridge added to the diagonal when the Cholesky
// factorisation fails: the displacement does not tell all steps apart when
// the atoms lie on one line (turning about it moves none of them, or moves
// them all alike, as a translation would).  The ridge keeps the factor
// defined; a three-dimensional structure never needs it.
constexpr double kRidge = 1e-10;

constexpr arma::uword kRigidDofs = 6;

}  // namespace

DisplacementMetric::DisplacementMetric(const std::vector<std::array<double, 3>>& positions,
                                       const std::vector<double>& masses, const std::array<double, 3>& centre,
                                       const arma::Mat<double>& modes) {
    const arma::uword n = positions.size();
    if (masses.size() != n || modes.n_rows != 3 * n)
        throw std::invalid_argument("DisplacementMetric: " + std::to_string(n) + " positions, " +
                                    std::to_string(masses.size()) + " masses and " + std::to_string(modes.n_rows) +
                                    " mode rows do not belong to one structure");
    const double totalMass = std::accumulate(masses.begin(), masses.end(), 0.0);
    if (!(totalMass > 0.0 && std::isfinite(totalMass)))
        throw std::invalid_argument("DisplacementMetric: the atoms have no mass");

    // The rows of every D_a weighted by sqrt(m_a / M), so that G = W'W.
    arma::Mat<double> rigid(3 * n, kRigidDofs);
    arma::Col<double> rowWeights(3 * n);
    for (arma::uword a = 0; a < n; ++a) {
        const double w = std::sqrt(masses[a] / totalMass);
        rigid.rows(3 * a, 3 * a + 2) = w * fccf::getRigidDofMatrix(positions[a], centre);
        rowWeights.subvec(3 * a, 3 * a + 2).fill(w);
    }
    const arma::Mat<double> weightedModes = modes.each_col() % rowWeights;

    const arma::uword order = kRigidDofs + modes.n_cols;
    m_gram.set_size(order, order);
    m_gram.submat(0, 0, kRigidDofs - 1, kRigidDofs - 1) = rigid.t() * rigid;
    if (modes.n_cols > 0) {
        const arma::Mat<double> cross = rigid.t() * weightedModes;
        m_gram.submat(0, kRigidDofs, kRigidDofs - 1, order - 1) = cross;
        m_gram.submat(kRigidDofs, 0, order - 1, kRigidDofs - 1) = cross.t();
        m_gram.submat(kRigidDofs, kRigidDofs, order - 1, order - 1) = weightedModes.t() * weightedModes;
    }
}

ScaledTrustRegion DisplacementMetric::getTrustRegion(double translation, double rotation, double deformation) const {
    const arma::uword order = m_gram.n_rows;
    std::vector<arma::uword> free;
    std::vector<double> bounds;
    const auto addPart = [&](arma::uword first, arma::uword last, double bound, const char* name) {
        if (!(std::isfinite(bound) && bound >= 0.0))
            throw std::invalid_argument(std::string("DisplacementMetric: the ") + name +
                                        " bound must be finite and not negative");
        if (bound == 0.0) return;
        for (arma::uword i = first; i < last; ++i) {
            free.push_back(i);
            bounds.push_back(bound);
        }
    };
    addPart(0, 3, translation, "translation");
    addPart(3, kRigidDofs, rotation, "rotation");
    addPart(kRigidDofs, order, deformation, "deformation");

    const arma::uvec freeIndices(free);
    arma::Mat<double> gram = m_gram.submat(freeIndices, freeIndices);
    arma::Mat<double> factor;
    if (!gram.is_empty() && !arma::chol(factor, gram)) {
        for (arma::uword i = 0; i < gram.n_rows; ++i) gram(i, i) += kRidge * (gram(i, i) > 0.0 ? gram(i, i) : 1.0);
        if (!arma::chol(factor, gram))
            throw std::runtime_error("DisplacementMetric: the displacement of the atoms is not a measure of the step");
    }
    // Row i of the factor belongs to the part of free variable i.
    factor.each_col() /= arma::Col<double>(bounds);
    return ScaledTrustRegion(order, freeIndices, factor, 1.0);
}
