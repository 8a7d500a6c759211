/*
 * Checks how a box is built around points, grown, turned and sampled, and how a translation that
 * wrapped around a periodic grid is brought back. The bounding calls overwrite the corners of the
 * box they are called on, so several tests reuse one box and read mMin and mMax after each step.
 * Expected corners are worked out by hand from small integer vectors.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Math/cBBox.h"
#include "Math/cGrid.h"
#include "Math/cMatrix33.h"

TEST(cBBox, DefaultBoxIsTheCubeOfSideTwo) {
    cBBox box;
    EXPECT_EQ(box.mMin, cVector3(-1, -1, -1));
    EXPECT_EQ(box.mMax, cVector3(1, 1, 1));
    EXPECT_DOUBLE_EQ(box.getSize(), 2.0);
    EXPECT_DOUBLE_EQ(box.getVolume(), 8.0);
    // A point lying on the upper face counts as outside, so 1 fails where 0.999 passes.
    EXPECT_FALSE(box.inBox(cVector3(1, 0, 0)));
    EXPECT_TRUE(box.inBox(cVector3(0.999, 0, 0)));
}

TEST(cBBox, Bounds) {
    cBBox box;
    cVector3 one(5, 6, 7);
    // The origin is bounded together with the vectors, which is why a single point (5, 6, 7) gives
    // a box from 0 and not one of zero size.
    box.boundVectors(&one, 1);
    EXPECT_EQ(box.mMin, cVector3(0, 0, 0));
    EXPECT_EQ(box.mMax, cVector3(5, 6, 7));

    cVector3 points[2] = {cVector3(3, 4, 0), cVector3(0, 0, -2)};
    // The box must hold the points under every rotation about the origin, so its half side is the
    // longest length: (3, 4, 0) has 5 and (0, 0, -2) has 2.
    box.boundVectorsRotations(points, 2);
    EXPECT_EQ(box.mMin, cVector3(-5, -5, -5));
    EXPECT_EQ(box.mMax, cVector3(5, 5, 5));

    cBBox cube(cVector3(0, 0, 0), cVector3(2, 2, 2));
    // Here the rotation is about the box's own centre (1, 1, 1), and the reach is half the
    // diagonal, the root of 3.
    cube.boundAllRotations();
    const double r = std::sqrt(3.0);
    EXPECT_DOUBLE_EQ(cube.mMin.x, 1 - r);
    EXPECT_DOUBLE_EQ(cube.mMax.z, 1 + r);

    cBBox a(cVector3(0, 5, 0), cVector3(1, 6, 1)), b(cVector3(-1, 0, 0), cVector3(0, 1, 3));
    a.uniteWith(b);
    EXPECT_EQ(a.mMin, cVector3(-1, 0, 0));
    EXPECT_EQ(a.mMax, cVector3(1, 6, 3));
    a.broaden(1);
    EXPECT_EQ(a.mMin, cVector3(-2, -1, -1));
}

TEST(cBBox, RandomVectorsStayInTheBox) {
    cBBox box(cVector3(10, -3, 0), cVector3(11, 3, 0.5));
    for (int i = 0; i < 100; ++i) {
        const cVector3 v = box.getRandomVector();
        EXPECT_TRUE(v.x >= 10 && v.x <= 11 && v.y >= -3 && v.y <= 3 && v.z >= 0 && v.z <= 0.5);
    }
}

TEST(cBBox, BoundRotatedIncludesTheOrigin) {
    cBBox box(cVector3(2, 2, 2), cVector3(3, 3, 3));
    cMatrix33 I;
    I.setIdentity();
    box.boundRotated(I);
    EXPECT_EQ(box.mMin, cVector3(0, 0, 0));
    EXPECT_EQ(box.mMax, cVector3(3, 3, 3));

    cBBox turned(cVector3(1, 2, 3), cVector3(2, 4, 6));
    cMatrix33 halfTurnZ;
    halfTurnZ.rotationXYZ(0, 0, M_PI);
    // The half-turn sends x from 1..2 to -2..-1 and y from 2..4 to -4..-2. The origin then
    // stretches the upper x to 0.
    turned.boundRotated(halfTurnZ);
    EXPECT_NEAR(turned.mMin.x, -2, 1e-12);
    EXPECT_NEAR(turned.mMin.y, -4, 1e-12);
    EXPECT_NEAR(turned.mMax.x, 0, 1e-12);
    EXPECT_NEAR(turned.mMax.z, 6, 1e-12);
}

// A translation found by circular correlation that has wrapped around by one
// period must be moved back, on either face and for any box position.
TEST(cBBox, CorrectedTauUndoesWrapAroundOnBothFaces) {
    struct Case {
        const char* name;
        cVector3 min, max;
        double angle;  // about z
    };
    const Case cases[] = {
        {"origin inside", cVector3(-5, -5, -5), cVector3(5, 5, 5), 0.0},
        {"far from origin", cVector3(100, 200, 300), cVector3(110, 210, 310), 0.0},
        {"far, half-turn", cVector3(100, 200, 300), cVector3(110, 210, 310), M_PI},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        cBBox box(c.min, c.max);
        cGrid grid(box, 11);  // cell 1, period 11 on each axis
        cMatrix33 R;
        R.rotationXYZ(0, 0, c.angle);
        const cVector3 centre = (c.min + c.max) * 0.5;
        const double period = 11.0;
        const double halfWidth = 5.0;

        EXPECT_EQ(box.getCorrectedTau(cVector3(0, 0, 0), R, grid, centre), cVector3(0, 0, 0));
        // With a half width of 5, a shift of 5.5 leaves the box and comes back as 5.5 - 11 = -5.5.
        const double justPast = halfWidth + 0.5;
        const cVector3 high = box.getCorrectedTau(cVector3(justPast, 0, 0), R, grid, centre);
        EXPECT_DOUBLE_EQ(high.x, justPast - period);
        EXPECT_EQ(high.y, 0.0);
        EXPECT_EQ(high.z, 0.0);
        const cVector3 low = box.getCorrectedTau(cVector3(0, -justPast, 0), R, grid, centre);
        EXPECT_DOUBLE_EQ(low.y, -justPast + period);
        EXPECT_EQ(low.x, 0.0);
        // Inside the box nothing moves.
        EXPECT_EQ(box.getCorrectedTau(cVector3(halfWidth - 0.5, 0, 0), R, grid, centre),
                  cVector3(halfWidth - 0.5, 0, 0));
    }
}
