#ifndef VARNELO_DECOMPOSITIONS_CDECOMPOSITION_H
#define VARNELO_DECOMPOSITIONS_CDECOMPOSITION_H

#include "Math/cGrid.h"
#include "Math/cVector3.h"

// Base of every scalar field sampled on a regular grid.  It owns the grid
// and declares the lookups; a field that stores values (the density maps)
// overrides them.  The base point lookups have no values to return: calling
// them is a programming error, and they throw std::logic_error
// "cDecomposition:Not defined".
class cDecomposition {
public:
    // Point (i, j, k) sits at mGrid.mBBox.mMin + (i, j, k) * mGrid.mCellDim
    // and has the flat index (i*ny + j)*nz + k.
    cGrid mGrid;

    cDecomposition();
    cDecomposition(cDecomposition const& other) = default;
    cDecomposition& operator=(cDecomposition const& other) = default;
    virtual ~cDecomposition();

    // Value at a point; the base throws.
    virtual double getValue(cVector3 const& p) const;
    // Value at (x, y, z); the base throws.
    virtual double getValue(double x, double y, double z) const;
    // Coefficient at grid index (i, j, k); the base throws.
    virtual double getCoef(int i, int j, int k) const;
    // Trilinear interpolation of getCoef in the grid frame: 0 unless p lies
    // strictly inside the grid box and its cell has a far corner on the
    // grid (the last cell along an axis, and an axis of one point, give 0).
    virtual double getAverageValue(cVector3 const& p) const;
    // Range of getAverageValue over all lattice points, both starting from
    // its value at the min corner of the box.
    virtual void getMinMaxValues(double& min, double& max) const;
};

#endif
