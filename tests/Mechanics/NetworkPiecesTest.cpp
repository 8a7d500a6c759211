#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "Mechanics/NeighbourList.h"
#include "Mechanics/NetworkPieces.h"
#include "Mechanics/System.h"

namespace {

using Positions = std::vector<std::array<double, 3>>;

// The network of springs between the atoms closer than the cutoff, both
// orders of every pair listed, as the cell grid gives them.
System springsWithin(Positions const& p, double cutoff) {
    NeighbourList<std::array<double, 3>> list;
    for (int a = 0; a < static_cast<int>(p.size()); ++a)
        for (int b = 0; b < static_cast<int>(p.size()); ++b) {
            const double dx = p[a][0] - p[b][0], dy = p[a][1] - p[b][1], dz = p[a][2] - p[b][2];
            const double d2 = dx * dx + dy * dy + dz * dz;
            if (a != b && d2 < cutoff * cutoff) list.mEntries.push_back({p[a], p[b], a, b, d2});
        }
    return System(list, std::vector<double>(p.size(), 12.0), 1.0, nullptr);
}

// Three pairs of atoms along x, 1.5 A within a pair and far apart between
// pairs: three pieces of springs, which a block that holds atoms of two of
// them joins.
TEST(NetworkPieces, SpringsAndBlocksJoinAtoms) {
    const Positions p = {{0, 0, 0}, {1.5, 0, 0}, {20, 0, 0}, {21.5, 0, 0}, {40, 0, 0}, {41.5, 0, 0}};
    const System network = springsWithin(p, 5.0);
    const NetworkPieces springs = findNetworkPieces(*network.mHessian, {});
    EXPECT_EQ(springs.count, 3);
    EXPECT_EQ(springs.pieceOfAtom, (std::vector<int>{0, 0, 1, 1, 2, 2}));
    const NetworkPieces blocks = findNetworkPieces(*network.mHessian, {0, 0, 1, 2, 2, 3});
    EXPECT_EQ(blocks.count, 2);
    EXPECT_EQ(blocks.pieceOfAtom, (std::vector<int>{0, 0, 1, 1, 1, 1}));
    // A cutoff that reaches from pair to pair makes one piece of all.
    const System joined = springsWithin(p, 19.0);
    EXPECT_EQ(findNetworkPieces(*joined.mHessian, {}).count, 1);
}

// The shortest spring length that joins all pieces, worked by hand: the
// longest link that the closest pairs between pieces need, which need not
// be the link between any two given pieces.
TEST(NetworkPieces, JoiningDistanceIsTheLongestLinkThatJoinsThePieces) {
    struct Case {
        const char* name;
        Positions positions;
        std::vector<int> pieces;
        double distance;
    };
    const std::vector<Case> cases = {
        {"one piece", {{0, 0, 0}, {3, 0, 0}}, {0, 0}, 0.0},
        // Links 12 (pieces 0-1), 16 (1-2) and 29 (0-2): 16 joins the chain.
        {"three along x", {{0, 0, 0}, {1, 0, 0}, {13, 0, 0}, {14, 0, 0}, {30, 0, 0}, {31, 0, 0}},
         {0, 0, 1, 1, 2, 2}, 16.0},
        // Links 20 (0-1), 10 (0-2) and sqrt(500) (1-2): 10 and then 20.
        {"a triangle", {{0, 0, 0}, {20, 0, 0}, {0, 10, 0}}, {0, 1, 2}, 20.0},
        // Pieces whose atoms alternate in the array: of the pairs across them
        // (9, sqrt(80), 4 and 5 A) the middle two are the closest.
        {"interleaved", {{0, 0, 0}, {0, 9, 0}, {0, 5, 0}, {0, 8, 4}}, {0, 1, 0, 1}, 4.0},
    };
    for (Case const& c : cases) {
        NetworkPieces pieces;
        pieces.pieceOfAtom = c.pieces;
        pieces.count = *std::max_element(c.pieces.begin(), c.pieces.end()) + 1;
        EXPECT_NEAR(joiningDistance(pieces, c.positions), c.distance, 1e-12) << c.name;
    }
}

}  // namespace
