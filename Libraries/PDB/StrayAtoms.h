#ifndef VARNELO_PDB_STRAYATOMS_H
#define VARNELO_PDB_STRAYATOMS_H

#include <array>
#include <cstddef>
#include <vector>

// Atoms far from the rest of a structure, such as one with a mistyped
// coordinate: they stretch the grid the structure's density is computed on,
// and with it the scan, to the size of the gap.
//
// The structure's centre is the median of each coordinate, which a few far
// atoms do not move, and its core the sphere about that centre within which
// 95 % of the atoms lie.  An atom is stray when it lies more than twice the
// core's radius plus 10 A from the centre: a long or irregular molecule
// keeps every atom within that, a mistyped coordinate does not.
struct StrayAtoms {
    std::array<double, 3> centre{};
    double coreRadius = 0.0;
    // The stray atoms' indices, farthest first, and their distances from
    // the centre.
    std::vector<std::size_t> atoms;
    std::vector<double> distances;
};

StrayAtoms findStrayAtoms(const std::vector<std::array<double, 3>>& positions);

#endif
