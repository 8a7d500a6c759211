/*
 * Checks the exact text that cInfo, built with a width of 80, writes to standard output, and the
 * timing entries it stores. Each check runs a print call inside captured() and compares the result
 * with a string assembled from dots() and rule(). The expected counts are worked out by hand from
 * the label lengths, so changing a label or the width means recounting them. Titles and timings
 * share state within one cInfo object, which makes the order of calls part of what is tested.
 */
#include <gtest/gtest.h>

#include <string>

#include "IO/cInfo.h"

namespace {
std::string dots(int n) { return std::string(n, '.'); }
std::string rule(int n) { return std::string(n, '='); }

// GoogleTest permits one stdout capture at a time, so print must not itself call captured().
// Reading the text also ends the capture.
template <typename F>
std::string captured(F&& print) {
    testing::internal::CaptureStdout();
    print();
    return testing::internal::GetCapturedStdout();
}
}  // namespace

TEST(cInfo, ValueLines) {
    cInfo info(80);
    // The label has 17 characters, spaces included, so 63 dots fill it up to 80 before the colon.
    EXPECT_EQ(captured([&] { info.printInfo(" Number of atoms ", 1234); }),
              " Number of atoms " + dots(63) + " : 1234\n");
    EXPECT_EQ(captured([&] { info.printInfo(" Mass ", 2.5, "Da"); }), " Mass " + dots(74) + " : 2.5 Da\n");
    EXPECT_EQ(captured([&] { info.printInfo(" f ", 0.25f); }), " f " + dots(77) + " : 0.25\n");
    EXPECT_EQ(captured([&] { info.printInfo(" File ", "map.ccp4"); }), " File " + dots(74) + " : map.ccp4\n");
    EXPECT_EQ(captured([&] { info.printInfo(" Dir ", std::string("out"), "(new)"); }),
              " Dir " + dots(75) + " : out (new)\n");
    EXPECT_EQ(captured([&] { info.printInfo(" v ", cVector3(1, 2, 3), "A"); }),
              " v " + dots(77) + " : [1 A, 2 A, 3 A]\n");
    EXPECT_EQ(captured([&] { info.printInfo(" v ", cVector3(1, 2, 3)); }), " v " + dots(77) + " : [1, 2, 3]\n");
    const std::string longLabel(85, 'L');
    EXPECT_EQ(captured([&] { info.printInfo(longLabel.c_str(), 1); }), longLabel + dots(98) + " : 1\n");
}

TEST(cInfo, ArrayValueLine) {
    cInfo info(80);
    const double values[3] = {1.5, -2, 1e-7};
    // The indent of 6 and the 4 characters of "[ 1]" make a label of 10, leaving 70 dots.
    const std::string entry = std::string(6, ' ');
    EXPECT_EQ(captured([&] { info.printInfo("label", values, 3); }),
              "label :\n" + entry + "[ 1]" + dots(70) + " : 1.5\n" + entry + "[ 2]" + dots(70) + " : -2\n" + entry +
                  "[ 3]" + dots(70) + " : 1e-07\n");
    // With a count of zero only the heading line appears, and the unit is not printed.
    EXPECT_EQ(captured([&] { info.printInfo("label", values, 0, "s"); }), "label :\n");
}

TEST(cInfo, TitlesAndTimingsTable) {
    cInfo info(80);
    // The 13 characters of the title leave 67 for the rule; the odd one goes to the right, giving
    // 33 and 34.
    EXPECT_EQ(captured([&] { info.printInfo(" Loading map "); }), rule(33) + " Loading map " + rule(34) + "\n");
    info.saveTimeInterval(1.5);
    EXPECT_EQ(captured([&] { info.printInfo(" Odd title "); }), rule(34) + " Odd title " + rule(35) + "\n");
    info.saveTimeInterval(1.0);

    // While quiet, no title is printed or recorded and the next time goes
    // into the entry opened before.
    info.mQuiet = true;
    EXPECT_EQ(captured([&] {
                  info.printInfo(" Hidden ");
                  info.printInfo(" x ", 1.0);
              }),
              "");
    // This replaces the 1.0 stored for " Odd title " rather than adding to it, hence 2.25 below
    // and not 3.25.
    info.saveTimeInterval(2.25);
    info.mQuiet = false;
    info.saveTimeInterval("extra", 0.125);
    // The total is printed as set here, not summed: the three entries come to 3.875.
    info.setTotalTime(4);

    ASSERT_EQ(info.getTimings().size(), 3u);
    EXPECT_EQ(info.getTimings()[0].second, 1.5);
    EXPECT_EQ(info.getTimings()[1].second, 2.25);

    const std::string expected = rule(80) + "\n" + rule(35) + " Timing : " + rule(35) + "\n" + rule(80) + "\n" +
                                 " Loading map " + dots(67) + " : 1.5 s\n" + " Odd title " + dots(69) +
                                 " : 2.25 s\n" + "extra" + dots(75) + " : 0.125 s\n" + dots(80) + "\n" +
                                 "Total time : " + dots(67) + " : 4 s\n" + rule(80) + "\n";
    EXPECT_EQ(captured([&] { info.printTimings(); }), expected);
}

TEST(cInfo, Headers) {
    cInfo info(80);
    info.setTotalTime(12.5);
    info.mQuiet = true;  // headers do not consult the quiet flag
    EXPECT_EQ(captured([&] { info.printHeader(" Title ", 0); }),
              rule(80) + "\n" + rule(36) + " Title " + rule(37) + "\n" + rule(80) + "\n");
    EXPECT_EQ(captured([&] { info.printHeader("Total", 1); }),
              dots(80) + "\n" + "Total" + dots(75) + " : 12.5 s\n" + rule(80) + "\n");
    // A kind other than 0 or 1, here 7, prints just the closing rule and drops the text.
    EXPECT_EQ(captured([&] { info.printHeader("x", 7); }), rule(80) + "\n");
}
