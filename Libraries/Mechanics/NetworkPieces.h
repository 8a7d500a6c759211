#ifndef VARNELO_MECHANICS_NETWORKPIECES_H
#define VARNELO_MECHANICS_NETWORKPIECES_H

#include <armadillo>
#include <array>
#include <vector>

// The pieces of an elastic network: atoms joined by a spring, or by a rigid
// block that holds them both, move together; a network of several pieces
// lets each of them move freely against the others, so it has six motions
// without restoring force per piece instead of six in all.
struct NetworkPieces {
    // Piece of every atom, numbered from 0 in the order of their first atoms.
    std::vector<int> pieceOfAtom;
    int count = 0;
};

// The pieces of the network whose 3N x 3N Hessian is given: two atoms are
// joined when the Hessian stores a value that couples them.  blockIds is
// empty or holds one block id per atom; atoms of one block are joined too.
NetworkPieces findNetworkPieces(arma::SpMat<double> const& hessian, std::vector<int> const& blockIds);

// The shortest spring length that would join all pieces into one network:
// the longest link that a chain of closest atom pairs between pieces needs
// (the longest edge of the minimum spanning tree of the pieces, each pair of
// pieces linked by its two closest atoms).  0 for a single piece.
double joiningDistance(NetworkPieces const& pieces, std::vector<std::array<double, 3>> const& positions);

#endif
