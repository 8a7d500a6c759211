#ifndef VARNELO_TESTS_NMAENGINE_NETWORKFIXTURES_H
#define VARNELO_TESTS_NMAENGINE_NETWORKFIXTURES_H

#include <gtest/gtest.h>

#include <armadillo>
#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Mechanics/System.h"
#include "PDB/StructureLoader.h"
#include "PDB/cAtomGrid.h"

// Small structures with their elastic networks, built as the run builds them.

using Positions = std::vector<std::array<double, 3>>;

struct Structure {
    Positions positions;
    std::vector<double> masses;
    std::vector<int> blocks;
    std::vector<cPDBAtom> atoms;

    void add(std::array<double, 3> const& p, float mass, int block) {
        positions.push_back(p);
        masses.push_back(static_cast<double>(mass));
        blocks.push_back(block);
        atoms.emplace_back();
        atoms.back().mPosition = cVector3(p[0], p[1], p[2]);
        atoms.back().mMass = mass;
        atoms.back().mIndex = static_cast<int>(atoms.size()) - 1;
    }
    // As the run builds it: the cell grid's pairs and the double masses.
    std::shared_ptr<System const> network(double cutoff = 10.0, double stiffness = 1.0) {
        const int n = static_cast<int>(atoms.size());
        cAtomGrid grid;
        EXPECT_TRUE(grid.initPointer(atoms.data(), n, nullptr, cutoff));
        cPDBAtom::cNeighbourList pairs;
        grid.constructNeighbourList(atoms.data(), n, &pairs);
        return std::make_shared<System const>(NeighbourList<std::array<double, 3>>(pairs), masses,
                                              stiffness, nullptr);
    }
};

// nBlocks blocks of perBlock atoms, each block a random blob around its own
// centre, all within one cutoff of each other.
inline Structure blobs(int nBlocks, int perBlock, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.5, 1.5);
    const float masses[] = {12.011f, 14.007f, 15.999f, 32.06f};
    Structure s;
    for (int b = 0; b < nBlocks; ++b)
        for (int k = 0; k < perBlock; ++k)
            s.add({3.0 * b + u(rng), 1.0 * (b % 2) + u(rng), u(rng)}, masses[(b + k) % 4], b);
    return s;
}

// A structure file as the run reads it.
inline Structure loadStructure(std::string const& path) {
    Structure s;
    std::vector<cPDBAtom> atoms;
    std::vector<double> masses;
    std::vector<int> blocks;
    loadFromPDB(path.c_str(), atoms, masses, blocks);
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        const cVector3& r = atoms[i].mPosition;
        s.add({r.x, r.y, r.z}, atoms[i].mMass, blocks[i]);
    }
    return s;
}

inline double relativeGap(arma::Col<double> const& a, arma::Col<double> const& b) {
    return arma::abs(a - b).max() / arma::abs(b).max();
}

inline Structure loadAke() {
    return loadStructure(std::string(VARNELO_TEST_DATA_DIR) + "/structures/pdb1ake.pdb");
}

#endif
