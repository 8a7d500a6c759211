#ifndef VARNELO_MATH_CGRID_H
#define VARNELO_MATH_CGRID_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <tuple>
#include <vector>

#include "Math/cBBox.h"
#include "Math/cMatrix33.h"
#include "Math/cVector3.h"

class cInfo;

// The point indices (i, j, k) of every flat index of a grid, as a read-only
// table: entry l is the tuple (i, j, k) with l = (i*ny + j)*nz + k.  The
// entries are computed when read, since a stored table would cost 24 bytes
// per point (3 GB for a 512^3 map) and its construction would dominate the
// loading of large maps.
class cFlatIndexTable {
public:
    using value_type = std::tuple<std::size_t, std::size_t, std::size_t>;

    value_type operator[](std::size_t flat) const {
        const std::size_t ij = flat / mNz;
        return value_type(ij / mNy, ij % mNy, flat % mNz);
    }
    std::size_t size() const { return mSize; }
    void reset(unsigned int ny, unsigned int nz, std::size_t size) {
        mNy = ny;
        mNz = nz;
        mSize = size;
    }

private:
    std::size_t mNy = 0;
    std::size_t mNz = 0;
    std::size_t mSize = 0;
};

// Regular 3-D lattice on which every map lives.  Point (i, j, k) sits at
// mBBox.mMin + (i, j, k) * mCellDim and has the flat index (i*ny + j)*nz + k:
// k runs fastest, the row-major order of an array [nx][ny][nz], which the
// FFT plans and the map files share.  Totals and flat indices are 64-bit; a
// grid whose point count overflows is refused with std::overflow_error.
class cGrid {
public:
    unsigned int nx, ny, nz;
    cBBox mBBox;
    cVector3 mCellDim;
    // For every flat index, the point indices (i, j, k).
    cFlatIndexTable mFlatIndex2Index;

    cGrid();
    // Counts from the extent over 0.8 * resolution, truncated.
    cGrid(cBBox& box, double resolution);
    cGrid(cBBox& box, unsigned int* counts);
    cGrid(cBBox& box, int n);
    cGrid(cGrid const& other) = default;
    cGrid& operator=(cGrid const& other) = default;
    // counts points from min on, spaced by cell as given (not as the box's
    // extent divides back into it).
    static cGrid onLattice(cVector3 const& min, cVector3 const& cell, unsigned int const counts[3]);
    virtual ~cGrid() {}

    unsigned int count(int axis) const { return axis == 0 ? nx : (axis == 1 ? ny : nz); }
    std::int64_t getSlabSize() const { return mSlabSize; }
    std::int64_t getTotalSize() const { return mTotalSize; }

    // Per axis floor((p - min)/cell); an index equal to the count becomes
    // count - 1, nothing else is clamped.
    cVector3 vectorToIndex(cVector3 const& p) const;
    // The same with the nearest integer instead of the floor.
    cVector3 vectorToIndex(std::array<double, 3> const& p) const;
    std::int64_t indexToFlatIndex(std::int64_t i, std::int64_t j, std::int64_t k) const {
        return (i * ny + j) * nz + k;
    }
    std::int64_t indexToFlatIndex(cVector3 const& index) const;
    bool isIndexOnGrid(std::int64_t i, std::int64_t j, std::int64_t k) const;
    bool isIndexOnGrid(cVector3 const& index) const;
    bool operator==(cGrid const& other) const;
    bool operator!=(cGrid const& other) const { return !(*this == other); }

    void setSize(int x, int y, int z);
    void setCellDim(cVector3 const& cell);
    void coarseResolution(double step);
    // Keeps the counts (and the index table); the cell size follows the box.
    void setBBox(cBBox const& box);
    void padToCube();
    void padTwice();
    cGrid computeGridPadded(int factor) const;
    void loadFlatIndex2Index();

    // Both outputs take g1's counts (each rounded up to a power of two
    // unless keepCounts), start at their own grid's min and keep their own
    // cell size.  The search uses it with keepCounts (--nopadding); without
    // it, its grids are a window of the map (CorrelationWindow).
    static void paddTwoGridsToPowerTwo(cGrid const& g1, cGrid const& g2, cGrid& o1, cGrid& o2, cInfo& info,
                                       bool keepCounts);
    static void paddTwoGrids(cGrid const& g1, cGrid const& g2, cGrid& o1, cGrid& o2);
    static unsigned int getPowerTwo(unsigned int& v);
    // The smallest count >= v whose only prime factors are 2, 3, 5 and 7:
    // the sizes that FFTW transforms fastest.  0 and 1 stay.
    static unsigned int getFastFourierSize(unsigned int v);

    // A translation found by a circular correlation on this grid is known up
    // to whole periods count * cell along each axis.  Returns tau moved by
    // whole periods so that point + tau lies in [low, low + count * cell) on
    // every axis.
    cVector3 unwrapTranslation(cVector3 const& tau, cVector3 const& point, cVector3 const& low) const;

    // Where the points of this grid sample under a rotation R about centre:
    // point (i, j, k) at rowStart(i, j) + stepK * k, that is
    // R (p - centre) + centre for the point position p, built per axis so
    // that walking a row only adds.
    struct RotatedLattice {
        cVector3 offset, stepI, stepJ, stepK;
        cVector3 rowStart(unsigned int i, unsigned int j) const {
            return offset + stepI * static_cast<double>(i) + stepJ * static_cast<double>(j);
        }
        cVector3 at(cVector3 const& rowStart, unsigned int k) const {
            return rowStart + stepK * static_cast<double>(k);
        }
    };
    RotatedLattice getRotatedLattice(cMatrix33 const& R, cVector3 const& centre) const;

    // out[flat] := R (p - centre) + centre for every point position p;
    // out must hold at least getTotalSize() entries.
    void getRotatedPos(cMatrix33 const& R, cVector3 const& centre, std::vector<cVector3>& out) const;
    std::vector<cVector3> getRotatedPos(cMatrix33 const& R, cVector3 const& centre) const;

private:
    // Recomputes the slab and total sizes from the counts, refusing totals
    // that do not fit in 64 bits.
    void updateTotals();
    void cellFromExtent();
    static void layOut(cGrid const& own, cGrid const& other, unsigned int const counts[3], cGrid& out);

    std::int64_t mSlabSize;
    std::int64_t mTotalSize;
};

std::ostream& operator<<(std::ostream& out, cGrid const& grid);

#endif
