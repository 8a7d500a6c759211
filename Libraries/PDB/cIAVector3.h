#ifndef VARNELO_PDB_CIAVECTOR3_H
#define VARNELO_PDB_CIAVECTOR3_H

#include "Math/cVector3.h"
#include "PDB/cInterval.h"

// Three intervals, one per axis: an axis-aligned box with interval
// arithmetic.  A plain value.
class cIAVector3 {
public:
    cInterval mX;
    cInterval mY;
    cInterval mZ;

    cIAVector3() {}
    explicit cIAVector3(double x) : mX(x), mY(x), mZ(x) {}
    // The point box of (x, y, z).
    cIAVector3(double x, double y, double z) : mX(x), mY(y), mZ(z) {}
    // Lower and upper bound of x, then of y, then of z.
    cIAVector3(double xl, double xu, double yl, double yu, double zl, double zu)
        : mX(xl, xu), mY(yl, yu), mZ(zl, zu) {}
    explicit cIAVector3(double (*bounds)[2])
        : mX(bounds[0][0], bounds[0][1]),
          mY(bounds[1][0], bounds[1][1]),
          mZ(bounds[2][0], bounds[2][1]) {}
    explicit cIAVector3(cInterval* intervals)
        : mX(intervals[0]), mY(intervals[1]), mZ(intervals[2]) {}
    cIAVector3(cInterval& x, cInterval& y, cInterval& z) : mX(x), mY(y), mZ(z) {}
    // The point box of p.
    cIAVector3(cVector3 const& p) : mX(p.x), mY(p.y), mZ(p.z) {}
    cIAVector3(cVector3& p) : cIAVector3(static_cast<cVector3 const&>(p)) {}
    cIAVector3& operator=(cVector3 const& p);

    void setZero();
    cIAVector3 operator+(cIAVector3 const& o) const;
    cIAVector3& operator+=(cIAVector3 const& o);
    cIAVector3 operator-(cIAVector3 const& o) const;
    cIAVector3& operator-=(cIAVector3 const& o);
    cIAVector3& operator+=(cVector3 const& shift);
    // Dot product (x x' + y y') + z z'.
    cInterval operator|(cIAVector3 const& o) const;
    // Cross product.
    cIAVector3 operator^(cIAVector3 const& o) const;

    double lengthsSum() const;
    double volume() const;
    void makePointBox();
    cVector3 center() const;
    // The three lower bounds.
    cVector3 realComponent() const;
    // Hull with the other box.
    void contain(cIAVector3& o);
    void bound(cIAVector3 const& o);
    bool overlaps(cIAVector3& o) const;
    // Overlap with r added to each upper bound in the tests.
    bool overlaps(cIAVector3& o, double& r) const;
    // This box lies inside o.
    bool inBounds(cIAVector3& o) const;
    // Squared distance from p to the box; 0 inside.
    double distance2ToPoint(cVector3& p) const;
    // Halves at the midpoint of the widest axis (ties go to x, then y).
    void split(cIAVector3& low, cIAVector3& high) const;
    void expand(double r);
    void shrink(double r);
    // 0 when every pair of points of the two boxes is closer than
    // sqrt(limit), 2 when some pairs are, 1 when none is or when the boxes are
    // more than gap apart on some axis.
    int overlapsAdvanced(cIAVector3& o, double const& gap, double const& limit) const;
    void print() const;
};

#endif
