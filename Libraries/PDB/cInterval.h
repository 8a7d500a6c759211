#ifndef VARNELO_PDB_CINTERVAL_H
#define VARNELO_PDB_CINTERVAL_H

// Closed interval [mLower, mUpper] of doubles with interval arithmetic.  It
// is meaningful when mLower <= mUpper; no operation enforces that.
class cInterval {
public:
    double mLower;
    double mUpper;

    cInterval() : mLower(0.0), mUpper(0.0) {}
    explicit cInterval(double x) : mLower(x), mUpper(x) {}
    cInterval(double lower, double upper) : mLower(lower), mUpper(upper) {}

    cInterval operator+(cInterval const& o) const {
        return cInterval(mLower + o.mLower, mUpper + o.mUpper);
    }
    cInterval& operator+=(cInterval const& o);
    cInterval operator-(cInterval const& o) const {
        return cInterval(mLower - o.mUpper, mUpper - o.mLower);
    }
    cInterval& operator-=(cInterval const& o);
    cInterval& operator+=(double x);
    cInterval operator*(double x) const;
    // Product by the sign cases of the bounds; a bound of 0 counts as both
    // signs.
    cInterval operator*(cInterval const& o) const;
    // The product with [1/upper, 1/lower]; a divisor containing 0 is not
    // treated apart.
    cInterval operator/(cInterval const& o) const;
    cInterval operator-() const { return cInterval(-mUpper, -mLower); }
    // Intersection in place.  Returns true, leaving this unchanged, when the
    // two are disjoint; false once this holds the intersection.
    bool operator^(cInterval const& o);

    // Whether [c, d] misses this interval.
    bool isEmpty(double c, double d) const { return c > mUpper || d < mLower; }
    bool contains(double x) const { return mLower <= x && x <= mUpper; }
    void bound(double x);
    void bound(cInterval const& o);
    void expand(double r);
    // Narrows by r at both ends, down to the midpoint.
    void shrink(double r);
    // Smallest and largest absolute value over the interval.
    double getAbsLower() const;
    double getAbsUpper() const;
    void print() const;
};

cInterval operator+(double x, cInterval const& i);
cInterval operator*(double x, cInterval const& i);

#endif
