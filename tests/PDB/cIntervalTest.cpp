/*
 * Checks the arithmetic, set operations and measures of cInterval against hand-worked numbers, and
 * its product against a brute-force search. Bounds are compared through expectInterval, which
 * looks at both ends. In the last test a single interval is changed step by step, so an
 * expectation there depends on the calls made before it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "PDB/cInterval.h"

namespace {
void expectInterval(cInterval const& i, double lower, double upper) {
    EXPECT_DOUBLE_EQ(i.mLower, lower);
    EXPECT_DOUBLE_EQ(i.mUpper, upper);
}
}  // namespace

TEST(cInterval, ArithmeticByHand) {
    expectInterval(cInterval(-2, 3) * cInterval(-1, 4), -8, 12);
    expectInterval(cInterval(1, 2) / cInterval(4, 8), 0.125, 0.5);
    expectInterval(cInterval(1, 2) + cInterval(10, 20), 11, 22);
    // Subtraction pairs opposite bounds: 1 - 20 = -19 and 2 - 10 = -8.
    expectInterval(cInterval(1, 2) - cInterval(10, 20), -19, -8);
    expectInterval(-cInterval(1, 2), -2, -1);
    expectInterval(cInterval(1, 2) * -3.0, -6, -3);
    expectInterval(-3.0 * cInterval(1, 2), -6, -3);
    expectInterval(2.0 + cInterval(1, 2), 3, 4);
    cInterval i(1, 2);
    i += 1.0;
    expectInterval(i, 2, 3);
    i -= cInterval(0, 1);
    expectInterval(i, 1, 3);
    expectInterval(cInterval(), 0, 0);
    expectInterval(cInterval(4.5), 4.5, 4.5);
}

TEST(cInterval, ProductContainsEveryProductOfItsPoints) {
    // The sign cases against brute force over the bounds.
    const std::vector<cInterval> intervals = {{-3, -1}, {-2, 0}, {-2, 5}, {0, 0},
                                              {0, 4},   {1, 3},  {-1, 1}};
    // The nested loops cover 49 ordered pairs. For {-2, 5} * {-3, -1} the corner products are 6,
    // 2, -15 and -5, so the product must be [-15, 6].
    for (cInterval const& a : intervals) {
        for (cInterval const& b : intervals) {
            const cInterval p = a * b;
            double lo = 1e300, hi = -1e300;
            for (double x : {a.mLower, a.mUpper})
                for (double y : {b.mLower, b.mUpper}) {
                    lo = std::min(lo, x * y);
                    hi = std::max(hi, x * y);
                }
            EXPECT_DOUBLE_EQ(p.mLower, lo)
                << a.mLower << " " << a.mUpper << " * " << b.mLower << " " << b.mUpper;
            EXPECT_DOUBLE_EQ(p.mUpper, hi);
        }
    }
}

TEST(cInterval, IntersectionHullAndMeasures) {
    cInterval a(0, 5);
    // The operator narrows its left operand in place and returns true when nothing is shared. In
    // that case the operand keeps its bounds, as [3, 5] does against [6, 9].
    EXPECT_FALSE(a ^ cInterval(3, 9));
    expectInterval(a, 3, 5);
    EXPECT_TRUE(a ^ cInterval(6, 9));
    expectInterval(a, 3, 5);
    EXPECT_TRUE(a.isEmpty(6, 7));
    EXPECT_FALSE(a.isEmpty(4, 7));
    EXPECT_TRUE(a.contains(5));
    EXPECT_FALSE(a.contains(5.01));
    a.bound(-1.0);
    a.bound(cInterval(2, 8));
    expectInterval(a, -1, 8);
    a.expand(1);
    expectInterval(a, -2, 9);

    cInterval s(0, 3);
    // Taking 2 off both ends of [0, 3] would cross the bounds to [2, 1], so both collapse onto the
    // midpoint 1.5.
    s.shrink(2);
    expectInterval(s, 1.5, 1.5);
    cInterval t(0, 3);
    t.shrink(1);
    expectInterval(t, 1, 2);

    EXPECT_DOUBLE_EQ(cInterval(-3, -1).getAbsLower(), 1);
    EXPECT_DOUBLE_EQ(cInterval(-3, -1).getAbsUpper(), 3);
    EXPECT_DOUBLE_EQ(cInterval(-3, 2).getAbsLower(), 0);
    EXPECT_DOUBLE_EQ(cInterval(-3, 2).getAbsUpper(), 3);
    EXPECT_DOUBLE_EQ(cInterval(1, 2).getAbsLower(), 1);
    EXPECT_DOUBLE_EQ(cInterval(1, 2).getAbsUpper(), 2);

    testing::internal::CaptureStdout();
    cInterval(1, 2.5).print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " [1,2.5]\n\n");
}
