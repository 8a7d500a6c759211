/*
 * Checks interval boxes, which hold a lower and an upper bound per axis and whose arithmetic must
 * enclose the result for every choice of points in the operands. Most results go through
 * expectBox, which compares the six bounds; scalar queries such as volume, distance and overlap
 * are compared directly. The boxes are small enough to work out by hand.
 */
#include <gtest/gtest.h>

#include "PDB/cIAVector3.h"

namespace {
void expectBox(cIAVector3 const& b, double xl, double xu, double yl, double yu, double zl,
               double zu) {
    EXPECT_DOUBLE_EQ(b.mX.mLower, xl);
    EXPECT_DOUBLE_EQ(b.mX.mUpper, xu);
    EXPECT_DOUBLE_EQ(b.mY.mLower, yl);
    EXPECT_DOUBLE_EQ(b.mY.mUpper, yu);
    EXPECT_DOUBLE_EQ(b.mZ.mLower, zl);
    EXPECT_DOUBLE_EQ(b.mZ.mUpper, zu);
}
}  // namespace

TEST(cIAVector3, ConstructionAndHull) {
    cIAVector3 hull(cVector3(0, 0, 0));
    // The hull grows just where the new point lies outside: y becomes -2 to 0 and z becomes 0 to
    // 5.
    hull.bound(cIAVector3(cVector3(1, -2, 5)));
    expectBox(hull, 0, 1, -2, 0, 0, 5);

    double bounds[3][2] = {{1, 2}, {3, 4}, {5, 6}};
    expectBox(cIAVector3(bounds), 1, 2, 3, 4, 5, 6);
    cInterval parts[3] = {{1, 2}, {3, 4}, {5, 6}};
    expectBox(cIAVector3(parts), 1, 2, 3, 4, 5, 6);
    expectBox(cIAVector3(parts[0], parts[1], parts[2]), 1, 2, 3, 4, 5, 6);
    expectBox(cIAVector3(2.5), 2.5, 2.5, 2.5, 2.5, 2.5, 2.5);
    expectBox(cIAVector3(1, 2, 3), 1, 1, 2, 2, 3, 3);
    cIAVector3 assigned;
    assigned = cVector3(7, 8, 9);
    expectBox(assigned, 7, 7, 8, 8, 9, 9);
    assigned.setZero();
    expectBox(assigned, 0, 0, 0, 0, 0, 0);

    cIAVector3 box(0, 2, 0, 3, 0, 4);
    EXPECT_DOUBLE_EQ(box.lengthsSum(), 9);
    EXPECT_DOUBLE_EQ(box.volume(), 24);
    EXPECT_EQ(box.center(), cVector3(1, 1.5, 2));
    EXPECT_EQ(box.realComponent(), cVector3(0, 0, 0));
    box += cVector3(1, 1, 1);
    expectBox(box, 1, 3, 1, 4, 1, 5);
    // The box collapses to its lower corner (1, 1, 1), not to its centre (2, 2.5, 3).
    box.makePointBox();
    expectBox(box, 1, 1, 1, 1, 1, 1);
}

TEST(cIAVector3, IntervalDotAndCrossProducts) {
    cIAVector3 a(1, 2, 0, 0, 0, 0);
    cIAVector3 b(0, 0, 1, 1, 0, 0);
    // x cross y = z for every point of the boxes.
    expectBox(a ^ b, 0, 0, 0, 0, 1, 2);
    expectBox(a + b, 1, 2, 1, 1, 0, 0);
    expectBox(a - b, 1, 2, -1, -1, 0, 0);
    // Per axis the products are [-3, 6], [-2, 1] and [0, 4]; their bounds add up to [-5, 11].
    const cInterval d = cIAVector3(-1, 2, 1, 1, 0, 1) | cIAVector3(3, 3, -2, 1, 4, 4);
    EXPECT_DOUBLE_EQ(d.mLower, -3 - 2 + 0);
    EXPECT_DOUBLE_EQ(d.mUpper, 6 + 1 + 4);
}

TEST(cIAVector3, SplitsDistancesAndOverlaps) {
    cIAVector3 low, high;
    // The longest axis is halved. Here x and y are both 2 long, and x wins the tie.
    cIAVector3(0, 2, 0, 2, 0, 1).split(low, high);
    expectBox(low, 0, 1, 0, 2, 0, 1);
    expectBox(high, 1, 2, 0, 2, 0, 1);
    cIAVector3(0, 1, 0, 3, 0, 3).split(low, high);  // y before z on a tie
    expectBox(low, 0, 1, 0, 1.5, 0, 3);
    cIAVector3(0, 1, 0, 1, 0, 4).split(low, high);
    expectBox(high, 0, 1, 0, 1, 2, 4);

    cIAVector3 unit(0, 1, 0, 1, 0, 1);
    cVector3 outside(3, 0, 0), inside(0.5, 0.5, 0.5), corner(2, 2, 2);
    EXPECT_DOUBLE_EQ(unit.distance2ToPoint(outside), 4);
    EXPECT_DOUBLE_EQ(unit.distance2ToPoint(inside), 0);
    // Squared distances: each axis is exceeded by 1, so the sum is 3.
    EXPECT_DOUBLE_EQ(unit.distance2ToPoint(corner), 3);

    cIAVector3 apart(2, 3, 0, 1, 0, 1);
    EXPECT_FALSE(unit.overlaps(apart));
    double r = 1.0;
    // The gap along x is exactly 1, and a margin equal to the gap counts as overlap.
    EXPECT_TRUE(unit.overlaps(apart, r));
    cIAVector3 inner(0.25, 0.5, 0, 1, 0.5, 0.75);
    EXPECT_TRUE(inner.inBounds(unit));
    EXPECT_FALSE(unit.inBounds(inner));
    cIAVector3 grown = unit;
    grown.expand(1);
    expectBox(grown, -1, 2, -1, 2, -1, 2);
    grown.shrink(1);
    expectBox(grown, 0, 1, 0, 1, 0, 1);
}

TEST(cIAVector3, OverlapsAdvancedClassifiesDistances) {
    cIAVector3 unit(0, 1, 0, 1, 0, 1);
    cIAVector3 next(2, 3, 0, 1, 0, 1);  // 1 to 3 apart along x, up to 1 along y and z
    // near sum 1, far sum 9 + 1 + 1 = 11
    EXPECT_EQ(unit.overlapsAdvanced(next, 5.0, 12.0), 0);
    EXPECT_EQ(unit.overlapsAdvanced(next, 5.0, 11.0), 2);
    EXPECT_EQ(unit.overlapsAdvanced(next, 5.0, 1.0), 2);
    EXPECT_EQ(unit.overlapsAdvanced(next, 5.0, 0.5), 1);
    EXPECT_EQ(unit.overlapsAdvanced(next, 0.5, 100.0), 1);  // farther apart than the gap
}
