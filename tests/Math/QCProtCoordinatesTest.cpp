/*
 * Checks the copying of picked points and atom positions into the per-axis arrays and back, and
 * the release of those arrays. A row is a coordinate and a column is a place in the index list, so
 * coords[1][0] is y of the first listed point.
 */
#include <gtest/gtest.h>

#include <array>
#include <list>
#include <vector>

#include "Math/QCProtCoordinates.h"
#include "PDB/cPDBAtom.h"

// Points and atom positions go into the three arrays in the order of the
// index list and come back to the same places.
TEST(QCProtCoordinates, RoundTripInListOrder) {
    const std::vector<std::array<double, 3>> points = {
        {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    const std::list<int> indices = {3, 0, 2};
    double** coords = new_qcprotAtoms(indices.size());
    std2qcprot(points, indices, coords);
    EXPECT_EQ(coords[0][0], 10.0);
    EXPECT_EQ(coords[1][0], 11.0);
    EXPECT_EQ(coords[2][0], 12.0);
    EXPECT_EQ(coords[0][1], 1.0);
    EXPECT_EQ(coords[2][2], 9.0);

    // The -1 filler shows that only listed entries are written: index 1 is not in the list and has
    // to keep it.
    std::vector<std::array<double, 3>> back(4, std::array<double, 3>{-1, -1, -1});
    qcprot2std(coords, indices, back);
    EXPECT_EQ(back[0], points[0]);
    EXPECT_EQ(back[2], points[2]);
    EXPECT_EQ(back[3], points[3]);
    EXPECT_EQ(back[1], (std::array<double, 3>{-1, -1, -1}));

    std::vector<cPDBAtom> atoms(4);
    for (int i = 0; i < 4; ++i) atoms[i].mPosition = cVector3(-i, 2.0 * i, 0.5);
    std2qcprot(atoms, indices, coords);
    EXPECT_EQ(coords[0][0], -3.0);
    EXPECT_EQ(coords[1][2], 4.0);
    std::vector<cPDBAtom> moved(4);
    qcprot2std(coords, indices, moved);
    for (int i : indices) EXPECT_EQ(moved[i].mPosition, atoms[i].mPosition) << i;
    EXPECT_EQ(moved[1].mPosition, cVector3(0.0));
    delete_qcprotAtoms(coords);
}

TEST(QCProtCoordinates, DeletingToleratesMissingArrays) {
    delete_qcprotAtoms(nullptr);
    double** coords = new_qcprotAtoms(0);
    // Freeing one row and nulling it leaves a half-built set, which the release must accept
    // without freeing that row twice.
    delete[] coords[1];
    coords[1] = nullptr;
    delete_qcprotAtoms(coords);
}
