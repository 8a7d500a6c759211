#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <thread>
#include <vector>

#include "CrossCorrelation/ParallelFor.h"

namespace {

// Every index runs exactly once, whatever the thread count: none, one, a
// few, more threads than indices.
TEST(ParallelFor, EveryIndexRunsOnce) {
    for (std::size_t count : {0u, 1u, 7u, 100u})
        for (unsigned threads : {0u, 1u, 3u, 64u}) {
            std::vector<std::atomic<int>> runs(count);
            parallelFor(count, threads, [&](std::size_t i) { ++runs[i]; });
            for (std::size_t i = 0; i < count; ++i)
                EXPECT_EQ(runs[i].load(), 1) << "index " << i << " of " << count << ", " << threads << " threads";
        }
}

// A failing index is thrown again on the caller's thread once every thread
// has stopped; the indices not yet taken are left.
TEST(ParallelFor, FirstFailureReachesTheCaller) {
    for (unsigned threads : {1u, 4u}) {
        std::atomic<int> started{0};
        try {
            parallelFor(1000, threads, [&](std::size_t i) {
                ++started;
                if (i == 5) throw std::runtime_error("index 5");
                // The other indices take long enough that the failure stops
                // the loop before they are all taken, however the threads
                // are scheduled.
                if (i > 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            ADD_FAILURE() << "no failure with " << threads << " threads";
        } catch (std::runtime_error const& e) {
            EXPECT_STREQ(e.what(), "index 5");
        }
        EXPECT_LT(started.load(), 1000) << threads << " threads";
    }
}

}  // namespace
