#ifndef VARNELO_MATH_GEOMETRYHELPERS_H
#define VARNELO_MATH_GEOMETRYHELPERS_H

#include <Eigen/Dense>
#include <armadillo>
#include <array>
#include <tuple>
#include <vector>

#include "Math/cMatrix33.h"
#include "Math/cVector3.h"

class cPDBAtom;

// Free functions over lists of atoms or positions (std::array<double, 3>,
// angstroms) shared by several subsystems.  None of them checks its input:
// empty lists give NaN centres and zero tensors.

// Arithmetic mean of the n points; n = 0 gives NaN components.
cVector3 getCenter(std::array<double, 3> const* points, unsigned long n);
cVector3 getCenter(std::vector<std::array<double, 3>> const& points);
// sum m p / sum m over the n atoms, with each atom's (float) mass.
cVector3 getCenterOfMass(cPDBAtom const* atoms, unsigned long n);
// Subtracts c from every point.
void setCenter(std::vector<std::array<double, 3>>& points, std::array<double, 3> const& c);
// The column holds x0, y0, z0, x1, ...; c is subtracted from each complete
// triple (a trailing incomplete one is left as it is).
void setCenter(arma::Col<double>& column, std::array<double, 3> const& c);

// sqrt(sum |p - c|^2 / n) about the unweighted centre c: every point has the
// same weight, whatever its mass.
double getRadiusOfGyration(std::vector<std::array<double, 3>> const& points);

// Mass-weighted inertia tensor about the coordinate origin (not about the
// centre of mass); the total mass comes back through totalMass (0, with the
// zero tensor, for no atoms).
cMatrix33 getInertiaTensor(std::vector<cPDBAtom> const& atoms, double& totalMass);
// Trace of the mass-weighted inertia tensor about the centre of mass,
// 2 sum m |p - c|^2, summed about c itself: never negative, where the trace
// about the origin less its parallel-axis part (2 M |c|^2) cancels to
// rounding of either sign for atoms on one spot far from the origin.  0 for
// no atoms.
double getInertiaTraceAboutCenterOfMass(std::vector<cPDBAtom> const& atoms);

double norm(std::array<double, 3> const& v);
// Divides by the length in place; the zero vector gives NaN.
void normalize(std::array<double, 3>& v);
double dot(std::array<double, 3> const& a, std::array<double, 3> const& b);
// out := a x b.
void cross(std::array<double, 3> const& a, std::array<double, 3> const& b,
           std::array<double, 3>& out);
double distance(std::array<double, 3> const& a, std::array<double, 3> const& b);
// Ordering by coordinate sum: ((a.x - b.x) + (a.y - b.y)) + (a.z - b.z) < 0.
bool compareVector3d(std::array<double, 3> const& a, std::array<double, 3> const& b);

// Unit translations of n atoms along x, y and z: columns of length 3n with 1
// at rows 3t, 3t + 1 and 3t + 2 respectively (not normalised).
std::tuple<arma::Col<double>, arma::Col<double>, arma::Col<double>> getTranslationBasis(
    unsigned long n);
// M := v v^T (3 x 3).
void computeTensorProductMatrix(std::array<double, 3> const& v, arma::Mat<double>& M);
// M := [v]x, so that M w = v x w.
void computeCrossProductMatrix(std::array<double, 3> const& v, arma::Mat<double>& M);
// False as soon as some |a_ij| exceeds eps (NaN entries do not count).
bool isAlmostNull(arma::Mat<double> const& A, double eps);
// sqrt(x^T (M M^T - I) x / n), n the length of x; sizes are checked by
// Armadillo, which throws on a mismatch.
double getRMSD(arma::Col<double> const& x, arma::Mat<double> const& M);
Eigen::MatrixXd arma2eigen(arma::Mat<double> const& A);

// The 3n x 3 basis of infinitesimal rotations about the principal axes of
// inertia of the weighted points: column i is the displacement of every atom
// under a unit rotation about principal direction i, weighted by sqrt(w_t)
// and scaled by 1/sqrt(lambda_i).  The centre is sum w_t r_t, so weights
// should sum to 1.  If the eigen-decomposition fails (Armadillo warns), the
// basis is NaN.
void buildInfinitesimalRotationMatrix(std::vector<std::array<double, 3>> const& positions,
                                      std::vector<double> const& weights, arma::Mat<double>& out);
arma::Mat<double> buildInfinitesimalRotationMatrix(
    std::vector<std::array<double, 3>> const& positions, std::vector<double> const& weights);
// Positions as one column x0, y0, z0, x1, ... (3n values).
void buildInfinitesimalRotationMatrix(arma::Col<double> const& positions,
                                      std::vector<double> const& weights, arma::Mat<double>& out);
arma::Mat<double> buildInfinitesimalRotationMatrix(arma::Col<double> const& positions,
                                                   std::vector<double> const& weights);

// a + rand() / 2147483647 (b - a): a uniform draw from the process-wide
// rand() generator.
double myRand(double a, double b);

#endif
