/*
 * Implements closed-interval arithmetic on a lower and an upper bound, with hull, intersection and
 * magnitude queries. Results keep the bounds ordered by choosing end points according to sign,
 * which presumes ordered operands.
 */
#include "PDB/cInterval.h"

#include <algorithm>
#include <iostream>

cInterval& cInterval::operator+=(cInterval const& o) {
    mLower += o.mLower;
    mUpper += o.mUpper;
    return *this;
}

cInterval& cInterval::operator-=(cInterval const& o) {
    *this = *this - o;
    return *this;
}

cInterval& cInterval::operator+=(double x) {
    mLower += x;
    mUpper += x;
    return *this;
}

cInterval cInterval::operator*(double x) const {
    return x >= 0.0 ? cInterval(x * mLower, x * mUpper) : cInterval(x * mUpper, x * mLower);
}

cInterval cInterval::operator*(cInterval const& o) const {
    const double a = mLower, b = mUpper, c = o.mLower, d = o.mUpper;
    if (c >= 0.0) {
        if (a >= 0.0) return cInterval(a * c, b * d);
        if (b <= 0.0) return cInterval(a * d, b * c);
        return cInterval(a * d, b * d);
    }
    // From here c is negative; past this block the other interval has 0 strictly inside.
    if (d <= 0.0) {
        if (a >= 0.0) return cInterval(b * c, a * d);
        if (b <= 0.0) return cInterval(b * d, a * c);
        return cInterval(b * c, a * c);
    }
    if (a >= 0.0) return cInterval(b * c, b * d);
    if (b <= 0.0) return cInterval(a * d, a * c);
    // Both intervals straddle 0, so either product can be the extreme: [-1,2] * [-3,4] gives
    // min(-4,-6) = -6 and max(3,8) = 8.
    return cInterval(std::min(a * d, b * c), std::max(a * c, b * d));
}

// The divisor must not contain 0, since its reciprocal is built by swapping the bounds: [2,6] /
// [2,4] becomes [2,6] * [0.25,0.5] = [0.5,3].
cInterval cInterval::operator/(cInterval const& o) const {
    return *this * cInterval(1.0 / o.mUpper, 1.0 / o.mLower);
}

// Intersects in place and returns false; true means the intervals are disjoint and this one is
// unchanged.
bool cInterval::operator^(cInterval const& o) {
    if (mUpper < o.mLower || mLower > o.mUpper) return true;
    mLower = std::max(mLower, o.mLower);
    mUpper = std::min(mUpper, o.mUpper);
    return false;
}

void cInterval::bound(double x) {
    mLower = std::min(mLower, x);
    mUpper = std::max(mUpper, x);
}

void cInterval::bound(cInterval const& o) {
    mLower = std::min(mLower, o.mLower);
    mUpper = std::max(mUpper, o.mUpper);
}

void cInterval::expand(double r) {
    mLower -= r;
    mUpper += r;
}

void cInterval::shrink(double r) {
    const double m = (mLower + mUpper) * 0.5;
    // Too large an r collapses the interval to its midpoint instead of crossing the bounds: [0,4]
    // shrunk by 3 becomes [2,2].
    if (mLower + r > m) {
        mLower = mUpper = m;
    } else {
        mLower += r;
        mUpper -= r;
    }
}

double cInterval::getAbsLower() const {
    if (mLower >= 0.0) return mLower;
    if (mUpper >= 0.0) return 0.0;
    return -mUpper;
}

// The sign of the sum tells which end lies farther from 0: [-5,2] sums to -3, giving 5.
double cInterval::getAbsUpper() const { return mLower + mUpper >= 0.0 ? mUpper : -mLower; }

void cInterval::print() const {
    std::cout << " [" << mLower << "," << mUpper << "]\n" << std::endl;
}

cInterval operator+(double x, cInterval const& i) { return cInterval(i.mLower + x, i.mUpper + x); }

cInterval operator*(double x, cInterval const& i) { return i * x; }
