/*
 * Applies interval arithmetic and box geometry to an axis-aligned box, one axis at a time. Sums,
 * hulls, expansion and shrinking are handed to the matching cInterval operations, while the
 * overlap, containment and distance tests read the bounds directly. Those tests rely on each lower
 * bound not exceeding its upper one, which is not checked here. Bounds are closed, so two boxes
 * that merely share a face overlap.
 */
#include "PDB/cIAVector3.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace {
// Clamping gives the point of the interval nearest to x: for [2,5] and x = 7 that is 5, so the
// result is 4. An x inside clamps to itself and gives 0.
double clampedDistance2(cInterval const& i, double x) {
    const double c = std::min(std::max(x, i.mLower), i.mUpper);
    return (x - c) * (x - c);
}
}  // namespace

cIAVector3& cIAVector3::operator=(cVector3 const& p) {
    mX = cInterval(p.x);
    mY = cInterval(p.y);
    mZ = cInterval(p.z);
    return *this;
}

void cIAVector3::setZero() { mX = mY = mZ = cInterval(); }

cIAVector3 cIAVector3::operator+(cIAVector3 const& o) const {
    cIAVector3 r(*this);
    return r += o;
}

cIAVector3& cIAVector3::operator+=(cIAVector3 const& o) {
    mX += o.mX;
    mY += o.mY;
    mZ += o.mZ;
    return *this;
}

cIAVector3 cIAVector3::operator-(cIAVector3 const& o) const {
    cIAVector3 r(*this);
    return r -= o;
}

cIAVector3& cIAVector3::operator-=(cIAVector3 const& o) {
    mX -= o.mX;
    mY -= o.mY;
    mZ -= o.mZ;
    return *this;
}

cIAVector3& cIAVector3::operator+=(cVector3 const& shift) {
    mX += shift.x;
    mY += shift.y;
    mZ += shift.z;
    return *this;
}

// The operands are treated as independent even when both are the same box, so an axis [-1,1] adds
// [-1,1] to a self product, not [0,1]. In C++ | binds looser than + and comparisons, so callers
// need parentheses.
cInterval cIAVector3::operator|(cIAVector3 const& o) const {
    return (mX * o.mX + mY * o.mY) + mZ * o.mZ;
}

cIAVector3 cIAVector3::operator^(cIAVector3 const& o) const {
    cIAVector3 r;
    r.mX = mY * o.mZ - mZ * o.mY;
    r.mY = mZ * o.mX - mX * o.mZ;
    r.mZ = mX * o.mY - mY * o.mX;
    return r;
}

double cIAVector3::lengthsSum() const {
    return (mX.mUpper - mX.mLower) + (mY.mUpper - mY.mLower) + (mZ.mUpper - mZ.mLower);
}

// A box that is flat on one axis gives 0 here, while lengthsSum still tells such boxes apart.
double cIAVector3::volume() const {
    return (mX.mUpper - mX.mLower) * (mY.mUpper - mY.mLower) * (mZ.mUpper - mZ.mLower);
}

// Collapses the box onto its lower corner, not onto its center.
void cIAVector3::makePointBox() {
    mX.mUpper = mX.mLower;
    mY.mUpper = mY.mLower;
    mZ.mUpper = mZ.mLower;
}

cVector3 cIAVector3::center() const {
    return cVector3((mX.mLower + mX.mUpper) * 0.5, (mY.mLower + mY.mUpper) * 0.5,
                    (mZ.mLower + mZ.mUpper) * 0.5);
}

cVector3 cIAVector3::realComponent() const { return cVector3(mX.mLower, mY.mLower, mZ.mLower); }

void cIAVector3::contain(cIAVector3& o) { bound(o); }

void cIAVector3::bound(cIAVector3 const& o) {
    mX.bound(o.mX);
    mY.bound(o.mY);
    mZ.bound(o.mZ);
}

bool cIAVector3::overlaps(cIAVector3& o) const {
    return mX.mLower <= o.mX.mUpper && o.mX.mLower <= mX.mUpper && mY.mLower <= o.mY.mUpper &&
           o.mY.mLower <= mY.mUpper && mZ.mLower <= o.mZ.mUpper && o.mZ.mLower <= mZ.mUpper;
}

// The margin is tested per axis, not as a Euclidean distance: boxes separated by r on all three
// axes still pass, though their corners are sqrt(3) r apart.
bool cIAVector3::overlaps(cIAVector3& o, double& r) const {
    return mX.mLower <= o.mX.mUpper + r && o.mX.mLower <= mX.mUpper + r &&
           mY.mLower <= o.mY.mUpper + r && o.mY.mLower <= mY.mUpper + r &&
           mZ.mLower <= o.mZ.mUpper + r && o.mZ.mLower <= mZ.mUpper + r;
}

bool cIAVector3::inBounds(cIAVector3& o) const {
    return o.mX.mLower <= mX.mLower && mX.mUpper <= o.mX.mUpper && o.mY.mLower <= mY.mLower &&
           mY.mUpper <= o.mY.mUpper && o.mZ.mLower <= mZ.mLower && mZ.mUpper <= o.mZ.mUpper;
}

double cIAVector3::distance2ToPoint(cVector3& p) const {
    return clampedDistance2(mX, p.x) + clampedDistance2(mY, p.y) + clampedDistance2(mZ, p.z);
}

void cIAVector3::split(cIAVector3& low, cIAVector3& high) const {
    const double wx = mX.mUpper - mX.mLower;
    const double wy = mY.mUpper - mY.mLower;
    const double wz = mZ.mUpper - mZ.mLower;
    low = *this;
    high = *this;
    cInterval cIAVector3::*axis = &cIAVector3::mX;
    if (wy > wx)
        axis = wz > wy ? &cIAVector3::mZ : &cIAVector3::mY;
    else if (wz > wx)
        axis = &cIAVector3::mZ;
    cInterval const& whole = this->*axis;
    // Computed before either half is cut, so low or high may be this box itself. Both halves keep
    // the plane at mid.
    const double mid = (whole.mLower + whole.mUpper) * 0.5;
    (low.*axis).mUpper = mid;
    (high.*axis).mLower = mid;
}

void cIAVector3::expand(double r) {
    mX.expand(r);
    mY.expand(r);
    mZ.expand(r);
}

void cIAVector3::shrink(double r) {
    mX.shrink(r);
    mY.shrink(r);
    mZ.shrink(r);
}

int cIAVector3::overlapsAdvanced(cIAVector3& o, double const& gap, double const& limit) const {
    cInterval const* mine[3] = {&mX, &mY, &mZ};
    cInterval const* theirs[3] = {&o.mX, &o.mY, &o.mZ};
    double nearSum = 0.0;
    double farSum = 0.0;
    for (int a = 0; a < 3; ++a) {
        // Their coordinate minus mine ranges from v to u on this axis. For mine [0,1] and theirs
        // [3,5], v = 2 and u = 5.
        const double u = theirs[a]->mUpper - mine[a]->mLower;
        const double v = theirs[a]->mLower - mine[a]->mUpper;
        if (u < -gap || v > gap) return 1;
        // Equal signs mean the intervals are apart, so the smaller magnitude is the nearest
        // distance and the larger the farthest: the example adds 4 and 25.
        if (std::signbit(u) == std::signbit(v)) {
            if (std::signbit(u)) {
                nearSum += u * u;
                farSum += v * v;
            } else {
                nearSum += v * v;
                farSum += u * u;
            }
        } else {
            // The intervals overlap here, so the nearest distance is 0 and only the farthest pair
            // adds to a sum.
            farSum += u > std::fabs(v) ? u * u : v * v;
        }
    }
    // The far sum must be strictly below limit, but a near sum equal to limit still gives 2.
    if (limit > farSum) return 0;
    if (nearSum <= limit) return 2;
    return 1;
}

void cIAVector3::print() const {
    std::cout << " [" << mX.mLower << "," << mX.mUpper << "]\n"
              << " [" << mY.mLower << "," << mY.mUpper << "]\n"
              << " [" << mZ.mLower << "," << mZ.mUpper << "]\n"
              << std::endl;
}
