#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "Math/RepeatedSum.h"

namespace {

double addOneByOne(double sum, double value, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) sum += value;
    return sum;
}

void expectSameBits(double sum, double value, std::uint64_t count) {
    const double fast = addRepeatedly(sum, value, count), slow = addOneByOne(sum, value, count);
    EXPECT_EQ(std::memcmp(&fast, &slow, sizeof(double)), 0)
        << std::hexfloat << "sum " << sum << " value " << value << " count " << count << ": " << fast << " against "
        << slow;
}

}  // namespace

// The additions one by one give the same bits: sums that pass many powers
// of two, values that round up, down or to the even neighbour (exact
// halves and quarters of the spacing), values that vanish against the sum,
// sums that start at 0 or among the subnormal numbers, and values of
// another sign or not finite.
TEST(RepeatedSum, SameBitsAsAddingOneByOne) {
    struct Case {
        double sum, value;
        std::uint64_t count;
    };
    const double spacing = std::ldexp(1.0, -52);  // of the numbers in [1, 2)
    const Case cases[] = {
        {0.0, 0.1, 1000000},
        {0.0, 1.0 / 3.0, 300000},
        {1.0, 0.5 * spacing, 1000},              // a tie: to the even neighbour
        {1.0 + spacing, 0.5 * spacing, 1000},    // a tie from an odd sum
        {1.0, 1.5 * spacing, 100000},            // ties of one and a half spacings
        {1.0, 0.25 * spacing, 1000},             // rounds back every time
        {1.0, 0.75 * spacing, 100000},           // rounds up to one spacing
        {1.0, 0.3, 5},
        {1.0, 2.5, 7},                           // values above the sum
        {1e300, 1e290, 100000},
        {DBL_MIN / 4, DBL_MIN / 3, 1000},        // subnormal to normal
        {0.0, 0.0, 10},
        {5.0, -0.1, 1000},
        {1.0, INFINITY, 3},
        {1.0, 0.0, 1000000},
        {7.0, 1e-3, 0},
    };
    for (Case const& c : cases) expectSameBits(c.sum, c.value, c.count);

    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    std::uniform_int_distribution<int> power(-40, 40);
    std::uniform_int_distribution<std::uint64_t> count(0, 200000);
    for (int trial = 0; trial < 200; ++trial) {
        const double sum = trial % 4 == 0 ? 0.0 : std::ldexp(mantissa(rng), power(rng));
        const double value = std::ldexp(mantissa(rng), power(rng) - 20);
        expectSameBits(sum, value, count(rng));
    }
}
