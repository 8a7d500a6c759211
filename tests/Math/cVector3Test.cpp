/*
 * Pins the operators, comparison, rounding, text form and file form of cVector3 against values
 * worked by hand. Each test builds its own vectors and shares no state with the others. The file
 * test writes under the test temp directory and removes its file again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "Math/cVector3.h"

TEST(cVector3, ArithmeticByHand) {
    const cVector3 a(1, 2, 3), b(4, -5, 6);
    // The operator | is the dot product, here 12, and ^ the cross product, here (27, 6, -13).
    EXPECT_DOUBLE_EQ(a | b, 4 - 10 + 18);
    EXPECT_EQ(a ^ b, cVector3(2 * 6 - 3 * -5, 3 * 4 - 1 * 6, 1 * -5 - 2 * 4));
    EXPECT_EQ(a + b, cVector3(5, -3, 9));
    EXPECT_EQ(a - b, cVector3(-3, 7, -3));
    EXPECT_EQ(-a, cVector3(-1, -2, -3));
    EXPECT_EQ(2.0 * a, a * 2.0);
    EXPECT_EQ(a * b, cVector3(4, -10, 18));
    EXPECT_EQ(b / a, cVector3(4, -2.5, 2));
    EXPECT_DOUBLE_EQ(cVector3(3, 4, 12).norm(), 13.0);
    EXPECT_DOUBLE_EQ(cVector3(3, 4, 12).normalizedVersion().norm(), 1.0);
    double raw[3] = {7, 8, 9};
    EXPECT_EQ(cVector3(raw), cVector3(7, 8, 9));
}

TEST(cVector3, LessIsNotAnOrdering) {
    // In x the first vector is smaller and in y the larger, so neither is less than the other
    // although they differ.
    EXPECT_FALSE(cVector3(1, 2, 3) < cVector3(2, 1, 4));
    EXPECT_FALSE(cVector3(2, 1, 4) < cVector3(1, 2, 3));
    EXPECT_TRUE(cVector3(1, 1, 1) < cVector3(2, 2, 2));
    const double nan = std::nan("");
    EXPECT_NE(cVector3(nan, 0, 0), cVector3(nan, 0, 0));
}

TEST(cVector3, UpdateMinMaxTestsMaxOnlyWhenMinUnchanged) {
    cVector3 min(0, 0, 0), max(-1, -1, -1);
    cVector3(5, 5, 5).updateMinMax(min, max);
    EXPECT_EQ(min, cVector3(0, 0, 0));
    EXPECT_EQ(max, cVector3(5, 5, 5));

    min = cVector3(0, 0, 0);
    max = cVector3(-1, -1, -1);
    // In y and z the value 0 does not lower min, so max rises from -1 to 0; in x, -2 lowers min
    // and max stays.
    cVector3(-2, 0, 0).updateMinMax(min, max);
    EXPECT_EQ(min, cVector3(-2, 0, 0));
    EXPECT_EQ(max, cVector3(-1, 0, 0));
}

TEST(cVector3, RoundIsFloor) {
    cVector3 v(1.7, -1.2, 2.0);
    v.round();
    EXPECT_EQ(v, cVector3(1, -2, 2));
}

TEST(cVector3, PrintAndStreamForms) {
    testing::internal::CaptureStdout();
    cVector3(1, 2.5, -3).print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " [1 x 2.5 x -3]\n");
    std::ostringstream out;
    out << cVector3(1, 2.5, -3);
    EXPECT_EQ(out.str(), "1 2.5 -3");
}

TEST(cVector3, FileRoundTripAndMissingFile) {
    const std::string path = testing::TempDir() + "vector3_roundtrip.txt";
    cVector3(1.5, -2.25, 1e-3).save(path);
    cVector3 back(0.0);
    back.load(path);
    EXPECT_EQ(back, cVector3(1.5, -2.25, 1e-3));
    std::remove(path.c_str());

    cVector3 kept(4, 5, 6);
    // A file that cannot be opened leaves the vector as it was.
    kept.load(testing::TempDir() + "no/such/dir/file.txt");
    EXPECT_EQ(kept, cVector3(4, 5, 6));
}
