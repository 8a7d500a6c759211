#ifndef VARNELO_SAMPLER_CANGULARSAMPLER_H
#define VARNELO_SAMPLER_CANGULARSAMPLER_H

#include <array>
#include <vector>

#include "Math/cVector3.h"

// The rotation set of the search.  Points spread almost evenly over the
// sphere of the first two ZXZ Euler angles (the generalised spiral of
// Rakhmanov, Saff and Zhou) are combined with in-plane angles in steps of
// the same size, and every triple is converted into the triple that the
// search feeds to cMatrix33::rotationXYZ and reports.  The converted triple
// is in general not the same rotation as the ZXZ triple it came from; the
// set still reaches every orientation.  Its size grows as 1/step^3
// (552 rotations at 30 degrees, 14868 at 10, 118872 at 5).
//
// Angles are radians except the step and the ranges, which are degrees,
// converted with the factor 0.017453292519943295.  The class has no state;
// every operation may be called from any thread.
class cAngularSampler {
public:
    static constexpr double kDegree = 0.017453292519943295;

    // The search's rotations for an angular step in degrees: one converted
    // triple per sampled rotation.  Throws std::invalid_argument (message
    // starting "Error: ") for a step that is not a positive finite number or
    // so small that the set cannot be allocated.
    static std::vector<std::array<double, 3>> constructRotations(double step);
    // At least as many rotations as constructRotations(step) returns,
    // computed without building them (so that a run can judge the memory of
    // its rotation set first); the same refusal of a bad step.
    static double rotationCountBound(double step);

    // The raw ZXZ set: ranges[0..2] = (min, max) in degrees of phi, theta
    // and psi; step in degrees.  Fills rotations with count triples
    // (alpha, beta, gamma) in radians, each angle in [0, 2 pi) and beta in
    // [0, pi].  An empty psi range throws std::invalid_argument (message
    // starting "Error: "), as the search can do nothing without rotations;
    // so does a bad step, as above.
    static void eu_spiral(double (*ranges)[2], double step, unsigned long* count, std::vector<double>& rotations);

    // Folds an Euler triple (radians) into the window that starts at the
    // references r1, r2, r3, turning a tilt past a half-turn into the
    // equivalent triple (theta -> 2 pi - theta, phi and psi +- pi).
    static void remap_eulers(double* o1, double* o2, double* o3, double a1, double a2, double a3, double r1,
                             double r2, double r3);

    // The search's triple for the ZXZ angles (phi, theta, psi): the angles
    // (y, -x, -z) of ToEulerAnglesXYZ applied to Rz(phi) Rx(theta) Rz(psi).
    static void convertZXZtoXYZ(double phi, double theta, double psi, cVector3& out);
    static void convertZXZtoXYZ(double phi, double theta, double psi, std::array<double, 3>& out);

    // The angles whose rotationXYZ is the row-major rotation matrix m.
    static void ToEulerAnglesXYZ(double& x, double& y, double& z, double (*m)[3]);
};

#endif
