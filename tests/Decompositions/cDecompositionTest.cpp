#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <iterator>
#include <stdexcept>

#include "Decompositions/cDecomposition.h"

namespace {

// A field given by its coefficients: 2 + i - 3j + 0.5k at grid index (i, j, k).
class cLinearField : public cDecomposition {
public:
    double getCoef(int i, int j, int k) const override { return 2.0 + i - 3.0 * j + 0.5 * k; }
};

cGrid makeGrid(cVector3 min, cVector3 cell, unsigned int nx, unsigned int ny, unsigned int nz) {
    cBBox box(min, min + cVector3((nx - 1.0) * cell.x, (ny - 1.0) * cell.y, (nz - 1.0) * cell.z));
    unsigned int counts[3] = {nx, ny, nz};
    return cGrid(box, counts);
}

}  // namespace

TEST(cDecomposition, InterpolationInTheGridFrame) {
    cLinearField field;
    const cVector3 min(1.0, -2.0, 0.5), cell(0.5, 2.0, 1.0);
    field.mGrid = makeGrid(min, cell, 4, 3, 5);
    // The linear function of the index is reproduced inside every cell
    // whose far corner is on the grid.
    for (cVector3 u : {cVector3(0.25, 0.5, 0.75), cVector3(2.9, 1.1, 3.5), cVector3(1.0, 1.0, 1.0)}) {
        const cVector3 p = min + u * cell;
        EXPECT_NEAR(field.getAverageValue(p), 2.0 + u.x - 3.0 * u.y + 0.5 * u.z, 1e-12);
    }
    // The last cell along an axis, the faces and the outside give 0.
    EXPECT_EQ(field.getAverageValue(min + cVector3(1.5, 2.0, 1.5) * cell), 0.0);
    EXPECT_EQ(field.getAverageValue(min + cVector3(3.0, 1.5, 1.5) * cell), 0.0);
    EXPECT_EQ(field.getAverageValue(min), 0.0);
    EXPECT_EQ(field.getAverageValue(min - cVector3(1, 1, 1)), 0.0);

    // The range over the lattice: 0 from the min corner and the faces, and
    // the interior points i = 1, 2; j = 1; k = 1..3, all positive.
    double lo, hi;
    field.getMinMaxValues(lo, hi);
    EXPECT_EQ(lo, 0.0);
    EXPECT_NEAR(hi, 2.0 + 2 - 3 + 1.5, 1e-12);
    cLinearField flat;
    flat.mGrid = makeGrid(min, cell, 2, 2, 2);
    flat.getMinMaxValues(lo, hi);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 0.0);
}

TEST(cDecomposition, CopiesTheGrid) {
    cLinearField field;
    field.mGrid = makeGrid(cVector3(0, 0, 0), cVector3(1, 1, 1), 3, 3, 3);
    cDecomposition copy(field);
    EXPECT_EQ(copy.mGrid, field.mGrid);
}

TEST(cDecomposition, BaseLookupsThrow) {
    cDecomposition field;
    const std::function<void()> lookups[] = {
        [&] { field.getValue(cVector3(0, 0, 0)); },
        [&] { field.getValue(1.0, 2.0, 3.0); },
        [&] { field.getCoef(0, 0, 0); },
    };
    for (std::size_t k = 0; k < std::size(lookups); ++k) {
        try {
            lookups[k]();
            ADD_FAILURE() << "lookup " << k << " returned";
        } catch (std::logic_error const& e) {
            EXPECT_STREQ(e.what(), "cDecomposition:Not defined") << k;
        }
    }
}
