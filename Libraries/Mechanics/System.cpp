/*
 * Builds the mass columns and the mass-weighted Hessian of an elastic network. A constructor first
 * fills the mass columns and then, when it has pairs or a cutoff, assembles the matrix; assembly
 * reads mIsqrtMass, so that order is fixed. Assembly checks and counts the edge entries, groups
 * them by first atom and emits 3 x 3 blocks column by column. The checks that throw NetworkFault
 * all come before mHessian is set.
 */
#include "Mechanics/System.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "IO/cInfo.h"
#include "Mechanics/NetworkFault.h"
#include "PDB/cAtomGrid.h"
#include "PDB/cTrajectory.h"

namespace {

// Atom k's neighbours in the edge list: neighbour index, then entry index.
struct Neighbour {
    int mAtom;
    std::size_t mEntry;
    // The entry index breaks ties, so the order is fully determined even if a pair is listed
    // twice.
    bool operator<(Neighbour const& o) const {
        return mAtom != o.mAtom ? mAtom < o.mAtom : mEntry < o.mEntry;
    }
};

}  // namespace

System::System(const NeighbourList<std::array<double, 3>>& list,
               const std::vector<double>& masses, double stiffness, cInfo* info)
    : mInfo(info), mNumDof(3 * static_cast<unsigned int>(masses.size())), mStiffness(stiffness) {
    buildIsqrtMassMatrix(masses);
    buildMassWeightedStiffnessMatrix(list, static_cast<unsigned int>(masses.size()));
}

System::System(std::vector<cPDBAtom>& atoms, double cutoff, double stiffness, cInfo* info)
    : mInfo(info), mNumDof(3 * static_cast<unsigned int>(atoms.size())), mStiffness(stiffness) {
    const int n = static_cast<int>(atoms.size());
    NeighbourList<std::array<double, 3>> list;
    {
        // The inner scope frees the grid and the raw pairs before the Hessian is assembled; list
        // keeps its own copies of the positions.
        cAtomGrid grid;
        if (!grid.initPointer(atoms.data(), n, nullptr, cutoff))
            throw NetworkFault("the atoms cannot be sorted into cells of the cutoff " +
                               std::to_string(cutoff));
        cPDBAtom::cNeighbourList pairs;
        grid.constructNeighbourList(atoms.data(), n, &pairs);
        list = NeighbourList<std::array<double, 3>>(pairs);
    }
    buildIsqrtMassMatrix(atoms);
    buildMassWeightedStiffnessMatrix(list, static_cast<unsigned int>(atoms.size()));
}

System::System(cTrajectory* trajectory, const std::vector<double>& masses, cInfo* info)
    : mInfo(info),
      mTrajectoryMatrix(trajectory->mMatrix),
      mNumDof(3 * static_cast<unsigned int>(masses.size())) {
    // Only the mass columns are built here; mHessian stays null and mStiffness stays 0.
    buildIsqrtMassMatrix(masses);
}

void System::buildIsqrtMassMatrix(const std::vector<double>& masses) {
    const arma::uword n = masses.size();
    mMass.set_size(3 * n);
    mIsqrtMass.set_size(3 * n);
    for (arma::uword i = 0; i < n; ++i) {
        // Masses must be positive, since zero would give an infinite weight. A mass of 4 puts 0.5
        // in the three slots of its atom.
        const double isqrt = 1.0 / std::sqrt(masses[i]);
        for (arma::uword c = 0; c < 3; ++c) {
            mMass[3 * i + c] = masses[i];
            mIsqrtMass[3 * i + c] = isqrt;
        }
    }
    buildSqrtMassMatrix();
}

void System::buildIsqrtMassMatrix(const std::vector<cPDBAtom>& atoms) {
    const arma::uword n = atoms.size();
    mMass.set_size(3 * n);
    mIsqrtMass.set_size(3 * n);
    for (arma::uword i = 0; i < n; ++i) {
        const float m = atoms[i].mMass;
        // The root is taken in float and widened afterwards, so the last digits can differ from
        // those of the overload for double masses.
        const double isqrt = 1.0 / static_cast<double>(std::sqrt(m));
        for (arma::uword c = 0; c < 3; ++c) {
            mMass[3 * i + c] = static_cast<double>(m);
            mIsqrtMass[3 * i + c] = isqrt;
        }
    }
    buildSqrtMassMatrix();
}

// Reads mMass, so both overloads of buildIsqrtMassMatrix call it only after their loop has filled
// that column.
void System::buildSqrtMassMatrix() { mSqrtMass = arma::sqrt(mMass); }

void System::buildMassWeightedStiffnessMatrix(const NeighbourList<std::array<double, 3>>& list,
                                              unsigned int nAtoms) {
    using Entry = NeighbourList<std::array<double, 3>>::List;
    const std::vector<Entry>& entries = list.mEntries;
    const std::size_t nEntries = entries.size();
    const std::size_t n = nAtoms;

    // Every atom's neighbours, ordered, side by side in one array (offsets
    // per atom) rather than one tree per atom: the same order in a fraction
    // of the memory.  An entry whose indices are out of range or name one
    // atom twice joins no atom's neighbours, so the count falls short.
    std::vector<std::size_t> offsets(n + 1, 0);
    // Counts go one slot to the right, so that the running sum below turns them into start
    // positions: counts 2, 0, 3 become offsets 0, 2, 2, 5, and atom k owns the range from
    // offsets[k] to offsets[k + 1].
    for (std::size_t e = 0; e < nEntries; ++e) {
        Entry const& entry = entries[e];
        if (!joinsTwoAtoms(entry, n)) continue;
        if (entry.mSquaredDistance < kCoincidentSquaredDistance)
            throw NetworkFault("atoms " + std::to_string(entry.mIndexA) + " and " +
                               std::to_string(entry.mIndexB) +
                               " are at the same position; the elastic network needs distinct "
                               "positions");
        ++offsets[entry.mIndexA + 1];
    }
    for (std::size_t k = 0; k < n; ++k) offsets[k + 1] += offsets[k];
    const std::size_t counted = offsets[n];
    // Past this check every entry has valid indices, which the unchecked array accesses below rely
    // on.
    if (counted != nEntries) {
        if (mInfo)
            mInfo->printInfo("Error : Hessian contains only", static_cast<int>(counted),
                             "interactions");
        throw NetworkFault("the neighbour list has " + std::to_string(nEntries - counted) +
                           " entries with an atom index outside 0.." +
                           std::to_string(static_cast<long>(n) - 1) +
                           " or pairing an atom with itself");
    }
    std::vector<Neighbour> neighbours(nEntries);
    {
        // A moving copy of the start positions: each entry lands in its atom's next free slot
        // while offsets stays intact.
        std::vector<std::size_t> fill(offsets.begin(), offsets.end() - 1);
        for (std::size_t e = 0; e < nEntries; ++e)
            neighbours[fill[entries[e].mIndexA]++] = Neighbour{entries[e].mIndexB, e};
    }
    for (std::size_t k = 0; k < n; ++k)
        std::sort(neighbours.begin() + offsets[k], neighbours.begin() + offsets[k + 1]);

    // One block of 9 values per entry and one diagonal block per atom. Two atoms with their pair
    // in both orders give 9 * (2 + 2) = 36 values, a full 6 x 6 matrix.
    const std::size_t nnz = 9 * (nEntries + n);
    // Two indices and one value per element, counted at 8 bytes each.
    if (mInfo)
        mInfo->printInfo(" Memory required for the Hessian matrix",
                         (2.0 * nnz + nnz) * 8.0 / 1024.0 / 1024.0, "Mb");
    arma::Mat<arma::uword> locations(2, nnz, arma::fill::none);
    arma::Col<double> values(nnz, arma::fill::none);
    arma::uword* loc = locations.memptr();
    double* val = values.memptr();
    std::size_t emitted = 0;
    long firstIsolated = -1;

    // Per atom: its neighbours' 3 x 3 blocks and the diagonal block, in
    // row order (the diagonal at the atom's own place).
    std::vector<std::array<double, 9>> blocks;
    std::vector<arma::uword> blockRows;
    const double* isqrtMass = mIsqrtMass.memptr();
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t begin = offsets[k], end = offsets[k + 1];
        // An atom without neighbours emits not even its diagonal block, so the total falls short
        // of nnz and the check after the loop catches it.
        if (begin == end) {
            if (firstIsolated < 0) firstIsolated = static_cast<long>(k);
            continue;
        }
        const std::size_t count = end - begin + 1;
        blocks.assign(count, std::array<double, 9>{});
        blockRows.resize(count);
        std::size_t diagonal = 0;
        // Counts the neighbours with a lower index, which is the slot of the diagonal: neighbours
        // 1, 4 and 7 of atom 5 give slot 2.
        while (begin + diagonal < end && neighbours[begin + diagonal].mAtom < static_cast<int>(k))
            ++diagonal;
        std::array<double, 9>& diag = blocks[diagonal];
        blockRows[diagonal] = k;
        for (std::size_t j = 0; j < count - 1; ++j) {
            // Neighbours after the diagonal move up one slot to leave its place free.
            const std::size_t slot = j < diagonal ? j : j + 1;
            Neighbour const& nb = neighbours[begin + j];
            Entry const& entry = entries[nb.mEntry];
            const double d[3] = {entry.mPositionA[0] - entry.mPositionB[0],
                                 entry.mPositionA[1] - entry.mPositionB[1],
                                 entry.mPositionA[2] - entry.mPositionB[2]};
            // Dividing by the squared distance normalises the product of the two unscaled
            // components below: stiffness 1 and d = (2, 0, 0) give s = -0.25 and a first element
            // of -1.
            const double s = -(mStiffness / entry.mSquaredDistance);
            std::array<double, 9>& b = blocks[slot];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) {
                    b[3 * r + c] = s * d[r] * d[c];
                    // The diagonal block is minus the sum of the neighbour blocks, so before mass
                    // weighting a shift of all atoms together costs no force.
                    diag[3 * r + c] -= b[3 * r + c];
                }
            blockRows[slot] = static_cast<arma::uword>(nb.mAtom);
        }
        // Blocks are symmetric, so r can serve as the column here although it was the row index
        // above. Ascending columns, with ascending rows inside each, leave the locations already
        // sorted.
        for (arma::uword r = 0; r < 3; ++r) {
            const arma::uword column = 3 * k + r;
            for (std::size_t slot = 0; slot < count; ++slot) {
                const arma::uword b = blockRows[slot];
                // The three coordinates of an atom share one mass, so its first slot is enough;
                // masses 4 and 1 give a weight of 0.5.
                const double weight = isqrtMass[3 * b] * isqrtMass[3 * k];
                for (arma::uword c = 0; c < 3; ++c) {
                    *loc++ = 3 * b + c;
                    *loc++ = column;
                    *val++ = blocks[slot][3 * r + c] * weight;
                }
            }
        }
        emitted += 9 * count;
    }
    // Swapping with an empty vector releases the memory before the sparse matrix is built.
    std::vector<Neighbour>().swap(neighbours);
    if (emitted != nnz) {
        if (mInfo)
            mInfo->printInfo("Error : Hessian contains only", static_cast<int>(emitted), "values");
        throw NetworkFault("atom " + std::to_string(firstIsolated) +
                           " has no neighbour within the cutoff of the elastic network");
    }
    // Explicit zeros stay, so that the matrix holds exactly 9 values per
    // spring and per atom.
    mHessian = std::make_unique<arma::SpMat<double>>(locations, values, 3 * n, 3 * n, true, false);
}
