/*
 * Finds nearby atoms by sorting them into cubic cells as wide as the search cutoff and comparing
 * an atom with those in the 27 cells around its own. initPointer must succeed first: it builds the
 * cell array, the occupancy bitmap and the per-cell position copies that the searches read.
 * initLeafLayer can then spread sample points over the inner cells, from which detectBoundaryLeafs
 * picks. Cells, positions and sample points live in mPool, while the atoms stay with the caller.
 * All lookups share one flat index, so its layout and the empty outer layers must stay in step
 * across the methods.
 */
#include "PDB/cAtomGrid.h"

#include <cmath>
#include <cstdio>
#include <new>

namespace {

const unsigned long kChunkSize = 1048576;

// Offsets of the cells searched around an atom; its own cell comes last.
const int kAround[27][3] = {
    {0, 0, -1},  {0, 0, 1},  {0, 1, 0},   {0, -1, 0},  {0, 1, 1},    {0, 1, -1},  {0, -1, 1},
    {0, -1, -1}, {1, 0, 0},  {1, 0, 1},   {1, 0, -1},  {1, 1, 0},    {1, -1, 0},  {1, 1, 1},
    {1, 1, -1},  {1, -1, 1}, {1, -1, -1}, {-1, 0, 0},  {-1, 0, 1},   {-1, 0, -1}, {-1, 1, 0},
    {-1, -1, 0}, {-1, 1, 1}, {-1, 1, -1}, {-1, -1, 1}, {-1, -1, -1}, {0, 0, 0}};

// trunc(v) when 0 <= trunc(v) < n, else false (NaN included).
bool axisIndex(double v, unsigned n, long& index) {
    // The lower bound is -1 because the cast truncates toward zero: -0.5 gives index 0. Testing
    // before the cast keeps NaN and huge values out of a conversion that would be undefined.
    if (!(v > -1.0 && v < static_cast<double>(n))) return false;
    index = static_cast<long>(v);
    return true;
}

}  // namespace

// Runs while mPool still exists, since members are destroyed after this body; the cells to be
// destructed lie in that pool.
cAtomGrid::~cAtomGrid() { releaseCells(); }

void cAtomGrid::releaseCells() {
    if (mCells) {
        for (std::size_t i = 0; i <= mNumCells; ++i) {
            cCellLeafs* cell = mCells[i];
            // The pool frees the memory; only the atom vectors need their destructor.
            if (cell && cell->getOccupied() != -1) static_cast<cCellPDB*>(cell)->~cCellPDB();
        }
    }
    mCells.reset();
    mOccupancyBits.reset();
    mNumCells = mStride = mNx = mNy = mNz = 0;
}

// Example with mNy = 6 and mNz = 5, so mStride = 30: cell (2, 3, 4) is 2 * 30 + 3 * 5 + 4 = 79.
std::size_t cAtomGrid::cellIndex(long ix, long iy, long iz) const {
    return std::size_t(ix) * mStride + std::size_t(iy) * mNz + std::size_t(iz);
}

// Valid only around an inner cell; from the outer layer an offset could leave the array or wrap
// into another row. With mStride 30 and mNz 5, {1, -1, 1} becomes 30 - 5 + 1 = 26.
void cAtomGrid::aroundOffsets(long (&offsets)[27]) const {
    for (int k = 0; k < 27; ++k)
        offsets[k] = long(kAround[k][0]) * mStride + long(kAround[k][1]) * mNz + kAround[k][2];
}

cCellPDB const* cAtomGrid::atomCell(std::size_t flat) const {
    cCellLeafs const* cell = mCells[flat];
    // initLeafLayer puts plain cCellLeafs objects into empty slots, so a non-null slot alone does
    // not make the downcast below valid.
    if (!cell || cell->getOccupied() == -1) return nullptr;
    return static_cast<cCellPDB const*>(cell);
}

// With lo.x = 10, cell size 4 and p.x = 17 the scaled distance is 1.75: offset 2 gives cell 3,
// offset 1 gives cell 2.
bool cAtomGrid::cellOf(cVector3 const& p, double offset, long& ix, long& iy, long& iz) const {
    cVector3 const lo = mBox.realComponent();
    return axisIndex((p.x - lo.x) * mInvCellSize + offset, mNx, ix) &&
           axisIndex((p.y - lo.y) * mInvCellSize + offset, mNy, iy) &&
           axisIndex((p.z - lo.z) * mInvCellSize + offset, mNz, iz);
}

bool cAtomGrid::innerCell(cVector3 const& p, std::size_t& flat) const {
    long ix, iy, iz;
    if (!mCells || !cellOf(p, 2.0, ix, iy, iz)) return false;
    if (ix < 1 || iy < 1 || iz < 1 || ix > long(mNx) - 2 || iy > long(mNy) - 2 ||
        iz > long(mNz) - 2)
        return false;
    flat = cellIndex(ix, iy, iz);
    return true;
}

bool cAtomGrid::bitOf(cVector3 const& p, std::uint64_t& bit) const {
    long ix, iy, iz;
    if (!mOccupancyBits || !cellOf(p, 1.0, ix, iy, iz)) return false;
    bit = cellIndex(ix, iy, iz);
    return true;
}

bool cAtomGrid::initPointer(cPDBAtom* atoms, int n, cIAVector3* box, double cellSize) {
    // Old cells go first, so after a refusal below the searches find nothing rather than the
    // previous structure.
    releaseCells();
    mAtoms = atoms;
    mNumAtoms = n;
    mCellSize = cellSize;
    if (!(cellSize > 0.0 && std::isfinite(cellSize))) {
        std::fprintf(
            stderr,
            "Error: the cell size of the atom grid must be a positive finite number, not %g\n",
            cellSize);
        return false;
    }
    if (!mPool) mPool.reset(new cMemoryPool(kChunkSize));
    mInvCellSize = 1.0 / cellSize;

    if (box) {
        mBox = *box;
    } else {
        mBox = cIAVector3();
        if (n > 0) mBox = cIAVector3(atoms[0].mPosition);
        for (int i = 1; i < n; ++i) mBox.bound(cIAVector3(atoms[i].mPosition));
    }

    auto refuseSize = [&]() {
        std::fprintf(stderr,
                     "Error: an atom grid of cell size %g over this structure would need more than "
                     "%llu cells\n",
                     cellSize, static_cast<unsigned long long>(kMaxCells));
        return false;
    };
    cInterval const* axes[3] = {&mBox.mX, &mBox.mY, &mBox.mZ};
    std::uint64_t counts[3];
    for (int a = 0; a < 3; ++a) {
        const double cells = (axes[a]->mUpper - axes[a]->mLower) * mInvCellSize;
        // NaN fails this comparison just as an inverted box does; an infinite extent passes it and
        // is refused by the size limit below.
        if (!(cells >= 0.0)) {
            std::fprintf(stderr,
                         "Error: the atom grid needs a finite box with lower <= upper bounds\n");
            return false;
        }
        if (!(cells < static_cast<double>(kMaxCells))) return refuseSize();
        // Two empty layers on each side and one cell for the truncated remainder: an extent of 2.5
        // cells gives 2 + 5 = 7 cells, with atoms in cells 2 to 4.
        counts[a] = static_cast<std::uint64_t>(cells) + 5;
    }
    const std::uint64_t slab = counts[1] * counts[2];
    // Testing slab first keeps the second product below 2^53, so it cannot wrap in 64 bits.
    if (slab > kMaxCells || counts[0] * slab > kMaxCells) return refuseSize();
    mNx = static_cast<unsigned>(counts[0]);
    mNy = static_cast<unsigned>(counts[1]);
    mNz = static_cast<unsigned>(counts[2]);
    mStride = static_cast<unsigned>(slab);
    mNumCells = static_cast<unsigned>(counts[0] * slab);

    mCells.reset(new cCellLeafs*[std::size_t(mNumCells) + 1]());
    const std::size_t bitBytes = (std::size_t(mNumCells) + 1 + 7) / 8;
    mOccupancyBits.reset(new unsigned char[bitBytes]());

    for (int i = 0; i < n; ++i) {
        cPDBAtom* atom = atoms + i;
        long ix, iy, iz;
        if (!cellOf(atom->mPosition, 2.0, ix, iy, iz)) continue;
        cCellLeafs*& slot = mCells[cellIndex(ix, iy, iz)];
        if (!slot) {
            cCellPDB* cell = new (mPool->alloc(sizeof(cCellPDB))) cCellPDB();
            cell->mAtoms.push_back(atom);
            slot = cell;
        } else {
            // The cast holds because leaf cells are made later, by initLeafLayer. mOccupied is 0
            // after the first atom and stays equal to mAtoms.size() - 1.
            cCellPDB* cell = static_cast<cCellPDB*>(slot);
            ++cell->mOccupied;
            cell->mAtoms.push_back(atom);
        }
        std::uint64_t bit;
        if (bitOf(atom->mPosition, bit))
            mOccupancyBits[bit / 8] |= static_cast<unsigned char>(1u << (bit % 8));
    }
    // A second pass is needed because a cell's atom count is final only once all atoms are sorted
    // in; each block then has its exact size.
    for (std::size_t c = 0; c < mNumCells; ++c) {
        if (!mCells[c]) continue;
        cCellPDB* cell = static_cast<cCellPDB*>(mCells[c]);
        cell->mPositions =
            static_cast<cVector3*>(mPool->alloc(cell->mAtoms.size() * sizeof(cVector3)));
        for (std::size_t k = 0; k < cell->mAtoms.size(); ++k)
            cell->mPositions[k] = cell->mAtoms[k]->mPosition;
    }
    return true;
}

// Picks the cells from a's current position but compares with the stored copies. One cell each way
// is enough, as two points closer than a cell edge differ by at most one cell per axis. If a was
// sorted in and has not moved, it is visited too, with d2 = 0.
template <class Visit>
void cAtomGrid::forEachNeighbour(cPDBAtom* a, Visit&& visit) const {
    std::size_t flat;
    if (!innerCell(a->mPosition, flat)) return;
    long offsets[27];
    aroundOffsets(offsets);
    const double cutoff2 = mCellSize * mCellSize;
    cVector3 const p = a->mPosition;
    for (long offset : offsets) {
        cCellPDB const* occupied = atomCell(std::size_t(long(flat) + offset));
        if (!occupied) continue;
        cVector3 const* positions = occupied->mPositions;
        const std::size_t m = occupied->mAtoms.size();
        for (std::size_t k = 0; k < m; ++k) {
            const double d2 = (p - positions[k]).norm2();
            if (d2 < cutoff2) visit(occupied->mAtoms[k], d2);
        }
    }
}

std::size_t cAtomGrid::countNeighbourPairs(cPDBAtom* atoms, int n) const {
    std::size_t count = 0;
    for (int i = 0; i < n; ++i) forEachNeighbour(atoms + i, [&](cPDBAtom*, double) { ++count; });
    return count;
}

void cAtomGrid::constructNeighbourList(cPDBAtom* atoms, int n,
                                       cPDBAtom::cNeighbourList* list) const {
    // Lists run to tens of millions of pairs: counting them first saves the
    // copies and page faults of a growing vector.
    list->reserve(list->size() + countNeighbourPairs(atoms, n));
    for (int i = 0; i < n; ++i) {
        cPDBAtom* a = atoms + i;
        // The neighbour comes first, the atom searched from second. Atoms 0 and 1 in one cell and
        // within the cutoff give (0,0), (1,0), (0,1), (1,1).
        forEachNeighbour(a, [&](cPDBAtom* b, double d2) { list->push_back({b, a, d2}); });
    }
}

bool cAtomGrid::initLeafLayer(int n) {
    if (!mCells || n < 1) {
        std::fprintf(
            stderr,
            "Error: a leaf layer needs laid-out cells and at least one sample point per axis\n");
        return false;
    }
    const std::uint64_t perCell = std::uint64_t(n) * std::uint64_t(n) * std::uint64_t(n);
    const std::uint64_t innerCells = std::uint64_t(mNx - 2) * (mNy - 2) * (mNz - 2);
    // n is tested first because the cube of a very large n may have wrapped; up to 1000, the
    // product with at most 2^26 cells fits in 64 bits.
    if (n > 1000 || perCell * innerCells > kMaxLeafs) {
        std::fprintf(stderr,
                     "Error: a leaf layer of %d points per axis would exceed %llu sample points\n",
                     n, static_cast<unsigned long long>(kMaxLeafs));
        return false;
    }
    mBoundaryLeafs.reset(new cVector3*[std::size_t(perCell * innerCells)]);
    mNumBoundaryLeafs = 0;
    cVector3 const lo = mBox.realComponent();
    const double step = mCellSize / n;
    for (unsigned ix = 1; ix + 1 < mNx; ++ix) {
        for (unsigned iy = 1; iy + 1 < mNy; ++iy) {
            for (unsigned iz = 1; iz + 1 < mNz; ++iz) {
                cCellLeafs*& slot = mCells[cellIndex(ix, iy, iz)];
                if (!slot) slot = new (mPool->alloc(sizeof(cCellLeafs))) cCellLeafs();
                slot->mNumLeafs = static_cast<int>(perCell);
                slot->mLeafsPerAxis = n;
                slot->mLeafs = static_cast<cVector3**>(mPool->alloc(perCell * sizeof(cVector3*)));
                cVector3* points = static_cast<cVector3*>(mPool->alloc(perCell * sizeof(cVector3)));
                // Subtracting 2 undoes the offset used when sorting atoms in: cell 2 begins at lo.
                const cVector3 corner(lo.x + (double(ix) - 2.0) * mCellSize,
                                      lo.y + (double(iy) - 2.0) * mCellSize,
                                      lo.z + (double(iz) - 2.0) * mCellSize);
                for (int l = 0; l < n; ++l)
                    for (int m = 0; m < n; ++m)
                        for (int r = 0; r < n; ++r) {
                            // With n = 2 and cell size 4, step is 2 and the points lie 1 and 3
                            // from the corner; l = 1, m = 0, r = 1 is point 4 + 0 + 1 = 5.
                            const std::size_t k = std::size_t(l) * n * n + std::size_t(m) * n + r;
                            points[k] =
                                cVector3(corner.x + (l + 0.5) * step, corner.y + (m + 0.5) * step,
                                         corner.z + (r + 0.5) * step);
                            slot->mLeafs[k] = points + k;
                        }
            }
        }
    }
    return true;
}

// Each call starts the result over. Atoms are looked up in the 27 cells around the point's cell,
// which covers any radius + probe up to the cell size. mBoundaryLeafs has room for every sample
// point, so storing needs no bounds check.
void cAtomGrid::detectBoundaryLeafs(double probe) {
    mNumBoundaryLeafs = 0;
    if (!mCells || !mBoundaryLeafs) return;
    const double cutoff2 = mCellSize * mCellSize;
    long offsets[27];
    aroundOffsets(offsets);
    for (unsigned ix = 1; ix + 1 < mNx; ++ix) {
        for (unsigned iy = 1; iy + 1 < mNy; ++iy) {
            for (unsigned iz = 1; iz + 1 < mNz; ++iz) {
                const std::size_t flat = cellIndex(ix, iy, iz);
                cCellLeafs const* home = mCells[flat];
                if (!home || home->mLeafsPerAxis <= 0) continue;
                for (int k = 0; k < home->mNumLeafs; ++k) {
                    cVector3* point = home->mLeafs[k];
                    int near = 0;
                    bool buried = false;
                    for (int c = 0; c < 27 && !buried; ++c) {
                        cCellPDB const* occupied = atomCell(std::size_t(long(flat) + offsets[c]));
                        if (!occupied) continue;
                        for (std::size_t j = 0; j < occupied->mAtoms.size(); ++j) {
                            const double d2 = (*point - occupied->mPositions[j]).norm2();
                            const double reach = double(occupied->mAtoms[j]->mRadius) + probe;
                            // Strict, so a point exactly at radius + probe is not buried. One
                            // burying atom settles the point, whatever near has counted.
                            if (reach * reach > d2) {
                                buried = true;
                                break;
                            }
                            if (d2 < cutoff2) ++near;
                        }
                    }
                    if (!buried && near > 0) mBoundaryLeafs[mNumBoundaryLeafs++] = point;
                }
            }
        }
    }
}

void cAtomGrid::detectDisconnectedAtoms(cPDBAtom* atoms, int n,
                                        cPDBAtom::cNeighbourList* list) const {
    const double cutoff2 = mCellSize * mCellSize;
    long offsets[27];
    aroundOffsets(offsets);
    for (int i = 0; i < n; ++i) {
        cPDBAtom* a = atoms + i;
        bool connected = false;
        std::size_t flat;
        if (innerCell(a->mPosition, flat)) {
            for (int c = 0; c < 27 && !connected; ++c) {
                cCellPDB const* occupied = atomCell(std::size_t(long(flat) + offsets[c]));
                if (!occupied) continue;
                for (std::size_t j = 0; j < occupied->mAtoms.size(); ++j) {
                    // Self is recognised by mIndex, not by address, so records that share an
                    // mIndex do not connect each other.
                    if (occupied->mAtoms[j]->mIndex != a->mIndex &&
                        (a->mPosition - occupied->mPositions[j]).norm2() < cutoff2) {
                        connected = true;
                        break;
                    }
                }
            }
        }
        if (!connected) list->push_back({a, nullptr, 0.0});
    }
}

// Tells whether p's bitmap cell received an atom, without testing any distance. With cell size 4,
// an atom 1 above lo on each axis also makes a position 3.9 above lo contained.
bool cAtomGrid::contains(cVector3 const& p) const {
    std::uint64_t bit;
    return bitOf(p, bit) && (mOccupancyBits[bit / 8] >> (bit % 8) & 1u) != 0;
}

// Appends at found without resetting it, so the caller sets its start value and gives out room for
// n more entries.
void cAtomGrid::query(cPDBAtom** atoms, int n, cPDBAtom** out, int& found) const {
    for (int i = 0; i < n; ++i)
        if (contains(atoms[i]->mPosition)) out[found++] = atoms[i];
}

// Atoms outside the grid land here, as do all atoms while no cells are laid out.
void cAtomGrid::queryOut(cPDBAtom** atoms, int n, cPDBAtom** out, int& found) const {
    for (int i = 0; i < n; ++i)
        if (!contains(atoms[i]->mPosition)) out[found++] = atoms[i];
}
