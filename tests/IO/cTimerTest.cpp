/*
 * Times short stretches of work and checks that the recorded intervals never add up to more than
 * the running total, then captures standard output to pin the form of a printed interval.
 */
#include <gtest/gtest.h>

#include <string>

#include "IO/cTimer.h"

TEST(cSequentialTimer, IntervalsAddUpToTheTotal) {
    cSequentialTimer timer;
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        // The volatile accumulator keeps the compiler from dropping the loop, so there is work to
        // time.
        volatile double work = 0.0;
        for (int j = 0; j < 100000; ++j) work = work + j;
        const double d = timer.getTimeInterval();
        EXPECT_GE(d, 0.0);
        sum += d;
    }
    EXPECT_EQ(timer.getIntervals().size(), 3u);
    EXPECT_GE(timer.getTime(), sum);
    // Restarting the measurement must leave the three recorded intervals in place.
    timer.beginMeasurement();
    EXPECT_LT(timer.getTime(), sum + 1.0);
    EXPECT_EQ(timer.getIntervals().size(), 3u);
}

TEST(cSequentialTimer, PrintedForm) {
    cSequentialTimer timer;
    testing::internal::CaptureStdout();
    timer.printTimeInterval("stage");
    const std::string line = testing::internal::GetCapturedStdout();
    EXPECT_EQ(line.rfind("stage \t\t", 0), 0u);
    EXPECT_EQ(line.substr(line.size() - 3), " s\n");
    EXPECT_EQ(timer.getIntervals().size(), 1u);
}
