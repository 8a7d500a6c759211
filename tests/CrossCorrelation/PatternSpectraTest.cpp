#include <gtest/gtest.h>

#include <cstddef>

#include "CrossCorrelation/PatternSpectra.h"

namespace {

// The pairs of three degrees of freedom in the order the density model
// writes them: (0,0), (0,1), (0,2), (1,1), (1,2), (2,2).
TEST(PatternSpectraPairs, HandWorkedPositionsOfThreeDegreesOfFreedom) {
    const std::size_t expected[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_EQ(PatternSpectra::pairIndex(r, c, 3), expected[r][c]) << r << ", " << c;
    EXPECT_EQ(PatternSpectra::pairCount(3), 6u);
}

// For any count the upper triangle, row by row, numbers the pairs 0, 1, ..
// without gap up to pairCount - 1.
TEST(PatternSpectraPairs, UpperTriangleRowByRowCountsUp) {
    for (std::size_t dofs : {1u, 6u, 26u}) {
        std::size_t next = 0;
        for (std::size_t r = 0; r < dofs; ++r)
            for (std::size_t c = r; c < dofs; ++c, ++next) {
                ASSERT_EQ(PatternSpectra::pairIndex(r, c, dofs), next) << dofs << ": " << r << ", " << c;
                ASSERT_EQ(PatternSpectra::pairIndex(c, r, dofs), next) << dofs << ": " << c << ", " << r;
            }
        EXPECT_EQ(PatternSpectra::pairCount(dofs), next) << dofs;
    }
}

}  // namespace
