#ifndef VARNELO_MATH_CBBOX_H
#define VARNELO_MATH_CBBOX_H

#include "Math/cVector3.h"

class cMatrix33;
class cGrid;

// Axis-aligned box given by its min and max corners.  No min <= max
// invariant is kept: operations that extend a box compare each component on
// its own.
class cBBox {
public:
    cVector3 mMin;
    cVector3 mMax;

    // [-1, 1]^3; also reseeds rand() from the calendar time, which the random
    // vectors drawn from boxes rely on.
    cBBox();
    cBBox(cBBox const& other) : mMin(other.mMin), mMax(other.mMax) {}
    cBBox(cVector3 min, cVector3 max) : mMin(min), mMax(max) {}
    cBBox& operator=(cBBox const& other) = default;
    virtual ~cBBox() {}

    double getSize() const;
    double getVolume() const;
    // Strictly inside: a point on a face is outside.
    bool inBox(cVector3 const& p) const;
    void addVector(cVector3 const& p);
    void uniteWith(cBBox const& other);
    void broaden(double d);
    void setZero();
    // The box of the origin and the n points.
    void boundVectors(cVector3* points, int n);
    // The cube centred on the origin that holds the n points under any rotation.
    void boundVectorsRotations(cVector3* points, int n);
    // The cube about the box centre that holds the box under any rotation.
    void boundAllRotations();
    cVector3 getRandomVector();

    // The box becomes the bounding box of the origin and of R*c for its eight
    // corners c.
    void boundRotated(cMatrix33& R);

    // Undoes the circular wrap-around of a translation found by FFT
    // correlation on this (map) box: tau moves by one grid period on each
    // axis where the rotated, translated box centre falls outside the box.
    cVector3 getCorrectedTau(cVector3 const& tau, cMatrix33 const& R, cGrid const& grid,
                             cVector3 const& centre) const;

    bool operator==(cBBox const& other) const { return mMin == other.mMin && mMax == other.mMax; }
    bool operator!=(cBBox const& other) const { return !(*this == other); }
};

#endif
