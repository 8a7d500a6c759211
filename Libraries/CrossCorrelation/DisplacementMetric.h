#ifndef VARNELO_CROSSCORRELATION_DISPLACEMENTMETRIC_H
#define VARNELO_CROSSCORRELATION_DISPLACEMENTMETRIC_H

#include <array>
#include <vector>

#include <armadillo>

#include "Optimization/ScaledTrustRegion.h"

// How far an off-grid step moves the atoms.  The step x is the
// degree-of-freedom vector of the density model: a translation (angstroms),
// rotation increments about a centre (radians) and mode amplitudes (in the
// mass-weighted unit of the normal modes).  To first order it moves atom a by
// D_a x, D_a = [fccf::getRigidDofMatrix(p_a, centre) | the atom's rows of the
// mode matrix], and the mass-weighted mean square displacement of the atoms
// is the quadratic form
//
//   msd(x) = sum_a m_a |D_a x|^2 / sum_a m_a = x' G x.
//
// Its upper-triangular Cholesky factor L (G = L'L, variables in the order
// translation, rotation, modes) splits the displacement into three parts
// with a meaning of their own, |L x|^2 being their sum of squares: rows 0-2
// of L x are the displacement of the centre of mass, rows 3-5 the rotation
// about the centre of mass as the root-mean-square displacement it gives, and
// the remaining rows the deformation that the modes add beyond a rigid
// motion.  Rotation increments about a centre far from the structure move it
// mostly as a whole; the factor counts that as a translation, not as turning.
class DisplacementMetric {
public:
    // positions and masses of the N atoms, the centre of the rotation
    // increments, and the 3N x n mode matrix (atom a at rows 3a..3a+2; n may
    // be 0).  std::invalid_argument when the sizes differ or the atoms have
    // no mass.
    DisplacementMetric(const std::vector<std::array<double, 3>>& positions, const std::vector<double>& masses,
                       const std::array<double, 3>& centre, const arma::Mat<double>& modes);

    // G, of order 6 + n.
    const arma::Mat<double>& getGram() const { return m_gram; }

    // The trust region of an off-grid step in which each part of the
    // displacement stays within its own bound (angstroms): the region
    // |(L x)_translation / translation, (L x)_rotation / rotation,
    // (L x)_deformation / deformation| <= 1, an ellipsoid inside the box of
    // the three bounds.  A part whose bound is 0 is held at 0 (its degrees
    // of freedom do not move).  Bounds must be finite and not negative
    // (std::invalid_argument).
    ScaledTrustRegion getTrustRegion(double translation, double rotation, double deformation) const;

private:
    arma::Mat<double> m_gram;
};

#endif
