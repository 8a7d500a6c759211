#include "Sampler/cAngularSampler.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include "IO/MachineMemory.h"

namespace {

constexpr double kTwoPi = 2.0 * M_PI;

void checkStep(double step) {
    if (std::isfinite(step) && step > 0.0) return;
    std::ostringstream out;
    out << "Error: the angular step must be a positive finite number of degrees, not " << step;
    throw std::invalid_argument(out.str());
}

[[noreturn]] void refuseSize(double step, double rotations) {
    std::ostringstream out;
    out << "Error: the angular step of " << step << " degrees is too small: its set of up to " << rotations
        << " rotations cannot be allocated";
    throw std::invalid_argument(out.str());
}

// The search can do nothing without rotations.
[[noreturn]] void refuseEmptyPsiRange(double psiMin, double psiMax) {
    std::ostringstream out;
    out << "Error: the in-plane angle range from " << psiMin << " to " << psiMax
        << " degrees holds no angle to sample";
    throw std::invalid_argument(out.str());
}

// Points of the spiral over the sphere for a step.
double spherePoints(double step) { return std::ceil(129600.0 / (step * step * M_PI)); }

// At most this many in-plane angles over a psi range of psiSpan degrees.
double psiBound(double psiSpan, double step) { return psiSpan >= 0.0 ? std::floor(psiSpan / step) + 2.0 : 0.0; }

// At most this many rotations for that many sphere points: every point gets
// the same in-plane angles, and the poles count even when the spiral has
// fewer than two points.
double rotationBound(double points, double psiSpan, double step) {
    return std::max(points, 2.0) * psiBound(psiSpan, step);
}

// v folded into [r, r + 2 pi).
double fold(double v, double r) {
    const double d = v - r;
    if (d >= 0.0) return std::fmod(d, kTwoPi) + r;
    return r + (kTwoPi - std::fmod(-d, kTwoPi));
}

}  // namespace

void cAngularSampler::remap_eulers(double* o1, double* o2, double* o3, double a1, double a2, double a3, double r1,
                                   double r2, double r3) {
    double b1 = fold(a1, r1), b2 = fold(a2, r2), b3 = fold(a3, r3);
    if (b2 - r2 > M_PI) {
        const double m = b2 >= 0.0 ? std::fmod(b2, kTwoPi) : kTwoPi - std::fmod(-b2, kTwoPi);
        b2 = fold(b2 - 2.0 * m, r2);
        b1 = b1 - r1 > M_PI ? b1 - M_PI : b1 + M_PI;
        b3 = b3 - r3 > M_PI ? b3 - M_PI : b3 + M_PI;
    }
    *o1 = b1;
    *o2 = b2;
    *o3 = b3;
}

void cAngularSampler::eu_spiral(double (*ranges)[2], double step, unsigned long* count,
                                std::vector<double>& rotations) {
    checkStep(step);
    const double deg = kDegree;
    const double phiMin = ranges[0][0], phiMax = ranges[0][1];
    const double thetaMin = ranges[1][0], thetaMax = ranges[1][1];
    const double psiMin = ranges[2][0], psiMax = ranges[2][1];

    const double points = spherePoints(step);
    if (!(points <= static_cast<double>(INT_MAX))) refuseSize(step, points);
    const int n = static_cast<int>(points);

    auto foldPoint = [&](double phi, double theta, double& foldedPhi, double& foldedTheta) {
        double unused;
        remap_eulers(&foldedPhi, &foldedTheta, &unused, phi, theta, 0.0, phiMin * deg, thetaMin * deg, psiMin * deg);
    };
    auto thetaKept = [&](double theta) { return thetaMin * deg <= theta && theta <= thetaMax * deg; };

    const double poleMiddle = (phiMin + phiMax) / 2.0 * deg;
    double lowerPhi, lowerTheta;
    foldPoint(poleMiddle, M_PI, lowerPhi, lowerTheta);
    const bool lowerKept = thetaKept(lowerTheta);
    if (lowerKept ? psiMax < psiMin || psiMin >= 360.0 : std::ceil((psiMax - psiMin) / step) < 1.0)
        refuseEmptyPsiRange(psiMin, psiMax);

    // Every kept point gets the same in-plane angles.  Their number is
    // bounded before they are listed, so that a step too small to advance
    // the sum is refused rather than looped on.
    const double psiSpan = std::fmin(psiMax, 360.0) - psiMin;
    const double bound = rotationBound(n, psiSpan, step);
    // Refused by size rather than by a failed allocation: an allocator may
    // promise memory it cannot deliver, or end the process instead of
    // failing.
    if (bound * 3.0 * sizeof(double) > machineMemoryBytes()) refuseSize(step, bound);
    rotations.clear();
    rotations.reserve(static_cast<std::size_t>(bound) * 3);
    std::vector<double> psis;
    const std::size_t psiLimit = static_cast<std::size_t>(psiBound(psiSpan, step));
    for (double psi = psiMin; psi <= psiMax && psi < 360.0 && psis.size() < psiLimit; psi += step)
        psis.push_back(psi);

    auto addPoint = [&](double phi, double theta) {
        for (double psi : psis) {
            double a, b, c;
            remap_eulers(&a, &b, &c, phi, theta, psi * deg, 0.0, 0.0, 0.0);
            rotations.push_back(a);
            rotations.push_back(b);
            rotations.push_back(c);
        }
    };

    if (lowerKept) addPoint(lowerPhi, lowerTheta);
    double phi = 0.0;
    for (int k = 1; k <= n - 2; ++k) {
        const double h = 2.0 * k / (n - 1) - 1.0;
        const double theta = std::acos(h);
        phi += 3.6 / std::sqrt(n * (1.0 - h * h));
        double foldedPhi, foldedTheta;
        foldPoint(phi, theta, foldedPhi, foldedTheta);
        if (thetaKept(foldedTheta) && phiMin * deg <= foldedPhi && foldedPhi <= phiMax * deg)
            addPoint(foldedPhi, foldedTheta);
    }
    double upperPhi, upperTheta;
    foldPoint(poleMiddle, 0.0, upperPhi, upperTheta);
    if (thetaKept(upperTheta)) addPoint(upperPhi, upperTheta);

    *count = rotations.size() / 3;
}

double cAngularSampler::rotationCountBound(double step) {
    checkStep(step);
    return rotationBound(spherePoints(step), 360.0, step);
}

std::vector<std::array<double, 3>> cAngularSampler::constructRotations(double step) {
    double ranges[3][2] = {{0.0, 360.0}, {0.0, 180.0}, {0.0, 360.0}};
    unsigned long count = 0;
    std::vector<double> raw;
    eu_spiral(ranges, step, &count, raw);
    std::vector<std::array<double, 3>> rotations(count);
    for (unsigned long j = 0; j < count; ++j) convertZXZtoXYZ(raw[3 * j], raw[3 * j + 1], raw[3 * j + 2], rotations[j]);
    return rotations;
}

void cAngularSampler::convertZXZtoXYZ(double phi, double theta, double psi, std::array<double, 3>& out) {
    const double sf = std::sin(phi), cf = std::cos(phi);
    const double st = std::sin(theta), ct = std::cos(theta);
    const double sp = std::sin(psi), cp = std::cos(psi);
    const double m02 = sf * st, m12 = -cf * st, m22 = ct;
    const double m00 = cf * cp - sf * ct * sp;
    const double m01 = -(sf * ct * cp + cf * sp);
    const double m10 = sf * cp + cf * ct * sp;
    const double m11 = cf * ct * cp - sf * sp;
    const double a = std::asin(m02);
    if (-M_PI / 2.0 < a && a < M_PI / 2.0) {
        out = {a, std::atan2(m12, m22), std::atan2(m01, m00)};
    } else if (a >= M_PI / 2.0) {
        out = {a, std::atan2(-m10, m11), 0.0};
    } else {
        out = {a, -std::atan2(-m10, m11), 0.0};
    }
}

void cAngularSampler::convertZXZtoXYZ(double phi, double theta, double psi, cVector3& out) {
    std::array<double, 3> angles;
    convertZXZtoXYZ(phi, theta, psi, angles);
    out = cVector3(angles[0], angles[1], angles[2]);
}

void cAngularSampler::ToEulerAnglesXYZ(double& x, double& y, double& z, double (*m)[3]) {
    // Rounding can push |m02| of a rotation just past 1, where asin has no
    // value; the angle is then the half-turn it stands for.
    const double m02 = std::fmax(-1.0, std::fmin(1.0, m[0][2]));
    y = std::asin(m02);
    if (-M_PI / 2.0 < y && y < M_PI / 2.0) {
        x = std::atan2(-m[1][2], m[2][2]);
        z = std::atan2(-m[0][1], m[0][0]);
    } else if (y >= M_PI / 2.0) {
        x = std::atan2(m[1][0], m[1][1]);
        z = 0.0;
    } else {
        x = -std::atan2(m[1][0], m[1][1]);
        z = 0.0;
    }
}
