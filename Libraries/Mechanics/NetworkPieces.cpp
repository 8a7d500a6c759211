/*
 * Splits an elastic network into its separately moving pieces and measures the gap between them.
 * Both functions rest on the same union-find: findNetworkPieces joins atoms through the stored
 * Hessian values and the block ids, then numbers the groups. joiningDistance takes that numbering
 * and joins whole pieces by their closest atoms, shortest link first.
 */
#include "Mechanics/NetworkPieces.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <tuple>

namespace {

// Union-find over indices with path halving.
class Groups {
public:
    explicit Groups(std::size_t n) : mParent(n) { std::iota(mParent.begin(), mParent.end(), std::size_t{0}); }
    // Each step points i at its grandparent and moves there, so the paths shorten as they are
    // walked.
    std::size_t root(std::size_t i) {
        while (mParent[i] != i) i = mParent[i] = mParent[mParent[i]];
        return i;
    }
    // True when a and b were apart.
    bool join(std::size_t a, std::size_t b) {
        a = root(a);
        b = root(b);
        if (a == b) return false;
        // The smaller root becomes the parent, so a root is the lowest index of its group and no
        // cycle can form.
        mParent[std::max(a, b)] = std::min(a, b);
        return true;
    }

private:
    std::vector<std::size_t> mParent;
};

}  // namespace

NetworkPieces findNetworkPieces(arma::SpMat<double> const& hessian, std::vector<int> const& blockIds) {
    // The division rounds down, and the check on 3 * n catches the remainder: 10 columns give n =
    // 3, and 9 is not 10.
    const std::size_t n = hessian.n_cols / 3;
    if (hessian.n_rows != hessian.n_cols || hessian.n_cols != 3 * n)
        throw std::invalid_argument("findNetworkPieces: a Hessian of " + std::to_string(hessian.n_rows) + " x " +
                                    std::to_string(hessian.n_cols) + " is not 3N x 3N");
    if (!blockIds.empty() && blockIds.size() != n)
        throw std::invalid_argument("findNetworkPieces: " + std::to_string(blockIds.size()) +
                                    " block ids for a network of " + std::to_string(n) + " atoms");
    Groups groups(n);
    // Brings the compressed column arrays up to date before they are read through raw pointers.
    hessian.sync();
    const arma::uword* rows = hessian.row_indices;
    const arma::uword* starts = hessian.col_ptrs;
    // Index / 3 is the atom, so row 7 in column 2 joins atoms 2 and 0. A stored zero joins as
    // well, because only the position is read.
    for (arma::uword column = 0; column < hessian.n_cols; ++column)
        for (arma::uword k = starts[column]; k < starts[column + 1]; ++k) groups.join(rows[k] / 3, column / 3);
    // The first atom seen of each block stands for it.
    std::vector<long> firstOfBlock;
    for (std::size_t t = 0; t < blockIds.size(); ++t) {
        // The ids index the table directly, so they must not be negative; gaps between ids stay at
        // -1.
        const std::size_t b = static_cast<std::size_t>(blockIds[t]);
        if (b >= firstOfBlock.size()) firstOfBlock.resize(b + 1, -1);
        if (firstOfBlock[b] < 0)
            firstOfBlock[b] = static_cast<long>(t);
        else
            groups.join(static_cast<std::size_t>(firstOfBlock[b]), t);
    }

    NetworkPieces pieces;
    pieces.pieceOfAtom.assign(n, -1);
    std::vector<int> pieceOfRoot(n, -1);
    for (std::size_t t = 0; t < n; ++t) {
        // A reference, so numbering a new root here also serves its later atoms.
        int& piece = pieceOfRoot[groups.root(t)];
        if (piece < 0) piece = pieces.count++;
        pieces.pieceOfAtom[t] = piece;
    }
    return pieces;
}

double joiningDistance(NetworkPieces const& pieces, std::vector<std::array<double, 3>> const& positions) {
    if (positions.size() != pieces.pieceOfAtom.size())
        throw std::invalid_argument("joiningDistance: " + std::to_string(positions.size()) + " positions for " +
                                    std::to_string(pieces.pieceOfAtom.size()) + " atoms");
    const std::size_t k = static_cast<std::size_t>(pieces.count);
    if (k < 2) return 0.0;
    std::vector<std::vector<std::size_t>> atoms(k);
    for (std::size_t t = 0; t < positions.size(); ++t) atoms[pieces.pieceOfAtom[t]].push_back(t);

    // The closest atoms of every two pieces: only pairs across pieces are
    // measured, so a large piece with a few small ones costs little.
    std::vector<std::tuple<double, std::size_t, std::size_t>> links;
    links.reserve(k * (k - 1) / 2);
    for (std::size_t a = 0; a < k; ++a)
        for (std::size_t b = a + 1; b < k; ++b) {
            double closest = std::numeric_limits<double>::infinity();
            for (std::size_t i : atoms[a])
                for (std::size_t j : atoms[b]) {
                    const double dx = positions[i][0] - positions[j][0];
                    const double dy = positions[i][1] - positions[j][1];
                    const double dz = positions[i][2] - positions[j][2];
                    closest = std::min(closest, dx * dx + dy * dy + dz * dz);
                }
            links.emplace_back(closest, a, b);
        }
    // Kruskal: the link that finally makes one piece of all is the longest
    // that any chain of links between pieces needs.
    std::sort(links.begin(), links.end());
    Groups groups(k);
    // k pieces need k - 1 successful joins, so the count starts at 1 and the links come in
    // ascending order of squared length.
    std::size_t joined = 1;
    for (auto const& [squared, a, b] : links)
        if (groups.join(a, b) && ++joined == k) return std::sqrt(squared);
    return std::numeric_limits<double>::infinity();
}
