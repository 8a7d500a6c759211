#ifndef VARNELO_PDB_CATOMGRID_H
#define VARNELO_PDB_CATOMGRID_H

#include <cstdint>
#include <memory>
#include <vector>

#include "Math/cVector3.h"
#include "PDB/cIAVector3.h"
#include "PDB/cMemoryPool.h"
#include "PDB/cPDBAtom.h"

// A cell of the atom grid that holds no atoms; it may carry sample points
// ("leafs", the centres of an n x n x n subdivision of the cell).
class cCellLeafs {
public:
    int mNumLeafs = 0;
    int mLeafsPerAxis = 0;
    cVector3** mLeafs = nullptr;

    // Index of the cell's last atom; -1 for a cell without atoms.
    virtual int getOccupied() const { return -1; }
};

// A cell that holds atoms, in the order they were sorted in.
class cCellPDB : public cCellLeafs {
public:
    int mOccupied = 0;
    std::vector<cPDBAtom*> mAtoms;
    // Positions of mAtoms when they were sorted in, side by side so that the
    // pair search reads them without visiting each atom record.
    cVector3* mPositions = nullptr;

    int getOccupied() const override { return mOccupied; }
};

// Atoms sorted into cubic cells whose edge is the search cutoff, so that the
// pairs closer than the cutoff are found in the 27 cells around each atom.
//
//     cAtomGrid grid;
//     if (!grid.initPointer(atoms.data(), n, nullptr, cutoff)) ...;   // refused
//     cPDBAtom::cNeighbourList pairs;
//     grid.constructNeighbourList(atoms.data(), n, &pairs);
//
// The pair list holds every atom with itself (distance 0) and every pair of
// distinct atoms closer than the cutoff (strictly) twice, once from each
// side; consumers that want distinct pairs drop the self pairs and keep one
// order.  The atoms are not owned and must outlive the grid's use; the list
// points into the atom array.  The grid works on the positions the atoms had
// when they were sorted in: atoms that move need a new initPointer.
//
// Cell (ix, iy, iz) has flat index ix * mStride + iy * mNz + iz; a position p
// lies in cell trunc((p - lo) / cell + 2) per axis, lo the lower corner of
// mBox, which leaves two empty layers of cells around the atoms.
class cAtomGrid {
public:
    // Cells a grid may have; larger grids (a tiny cell size over a large
    // structure) are refused.
    static constexpr std::uint64_t kMaxCells = std::uint64_t(1) << 26;
    // Sample points a leaf layer may have.
    static constexpr std::uint64_t kMaxLeafs = std::uint64_t(1) << 26;

    std::unique_ptr<cVector3*[]> mBoundaryLeafs;  // found by detectBoundaryLeafs
    unsigned mNumBoundaryLeafs = 0;
    std::unique_ptr<cMemoryPool> mPool;  // cells and sample points
    std::unique_ptr<unsigned char[]> mOccupancyBits;
    std::unique_ptr<cCellLeafs*[]> mCells;  // mNumCells + 1 slots; null for empty cells
    cPDBAtom* mAtoms = nullptr;
    int mNumAtoms = 0;
    double mCellSize = 0.0;
    double mInvCellSize = 0.0;
    cIAVector3 mBox;
    unsigned mStride = 0;
    unsigned mNz = 0;
    unsigned mNx = 0;
    unsigned mNy = 0;
    unsigned mNumCells = 0;

    cAtomGrid() {}
    ~cAtomGrid();
    cAtomGrid(cAtomGrid const&) = delete;
    cAtomGrid& operator=(cAtomGrid const&) = delete;

    // Lays the cells over box (or, when box is null, over the hull of the
    // atom positions) and sorts the atoms in; with a box, atoms outside the
    // cell array are left out.  Returns false, after a line starting
    // "Error: " on standard error, and leaves the grid without cells when
    // cellSize is not a positive finite number, the box is not finite or
    // inverted, or more than kMaxCells cells would be needed.
    [[nodiscard]] bool initPointer(cPDBAtom* atoms, int n, cIAVector3* box, double cellSize);

    // Appends the pairs within the cell size of every atom whose cell is an
    // inner one (as are all atoms sorted in over their own hull).
    void constructNeighbourList(cPDBAtom* atoms, int n, cPDBAtom::cNeighbourList* list) const;
    // The number of pairs constructNeighbourList would append, without
    // holding them.
    [[nodiscard]] std::size_t countNeighbourPairs(cPDBAtom* atoms, int n) const;

    // n x n x n sample points in every cell of the inner block; false (with
    // an "Error: " line) for n < 1, before initPointer, or beyond kMaxLeafs.
    bool initLeafLayer(int n);
    // Collects into mBoundaryLeafs the sample points that no atom buries
    // (distance below its radius + probe) and that have some atom within
    // the cell size.  Needs initLeafLayer.
    void detectBoundaryLeafs(double probe);
    // Appends {atom, null, 0} for every atom without a neighbour of another
    // mIndex within the cell size, or whose cell is not inner.
    void detectDisconnectedAtoms(cPDBAtom* atoms, int n, cPDBAtom::cNeighbourList* list) const;

    // Bitmap of the cells that received atoms, indexed with an offset of one
    // cell (not two) per axis; positions outside the grid are not contained.
    bool contains(cVector3 const& p) const;
    // Stores at out[found], found growing, the atoms whose bit is set
    // (query) or clear (queryOut).
    void query(cPDBAtom** atoms, int n, cPDBAtom** out, int& found) const;
    void queryOut(cPDBAtom** atoms, int n, cPDBAtom** out, int& found) const;

private:
    // Flat index of cell (ix, iy, iz).
    std::size_t cellIndex(long ix, long iy, long iz) const;
    // Flat-index offsets of the 27 cells around a cell, in search order.
    void aroundOffsets(long (&offsets)[27]) const;
    // The cell at flat when it holds atoms, else null.
    cCellPDB const* atomCell(std::size_t flat) const;
    // Cell of p per axis with the given offset in cells; false when an axis
    // falls outside the cell array (or p is not finite).
    bool cellOf(cVector3 const& p, double offset, long& ix, long& iy, long& iz) const;
    // The flat index of p's cell when that cell is not on the outer layer.
    bool innerCell(cVector3 const& p, std::size_t& flat) const;
    // Calls visit(b, d2) for every atom b within the cell size of a (d2 the
    // squared distance), in list order; nothing when a's cell is not inner.
    template <class Visit>
    void forEachNeighbour(cPDBAtom* a, Visit&& visit) const;
    bool bitOf(cVector3 const& p, std::uint64_t& bit) const;
    void releaseCells();
};

#endif
