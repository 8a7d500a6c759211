#include "Math/RepeatedSum.h"

#include <cfloat>
#include <cmath>

double addRepeatedly(double sum, double value, std::uint64_t count) {
    while (count > 0) {
        // sum in [2^(e - 1), 2^e): sum = S u with S an integer in
        // [2^52, 2^53) and u = 2^(e - 53) the spacing of the numbers there;
        // value = C u.  The exact sum S + C rounds to S + D, D the integer
        // nearest C, while it stays below 2^53: an integer sum S' keeps it
        // there exactly when S' <= limit = 2^53 - floor(C) - 1.  steps stays
        // 0 where this does not hold: sums that are no positive normal
        // numbers, values that are negative or not below 2^e, ties (C an
        // odd half, which rounds to the even neighbour, changing from one
        // addition to the next), and the addition that leaves 2^e behind.
        int e = 0;
        std::frexp(sum, &e);
        std::int64_t S = 0, D = 0;
        std::uint64_t steps = 0;
        if (sum >= DBL_MIN && sum <= DBL_MAX && value >= 0.0 && value < std::ldexp(1.0, e)) {
            const double C = std::ldexp(value, 53 - e);
            const double F = std::floor(C);
            if (C - F != 0.5) {
                S = static_cast<std::int64_t>(std::ldexp(sum, 53 - e));
                D = static_cast<std::int64_t>(F) + (C - F > 0.5 ? 1 : 0);
                // The value vanishes against the sum: every addition gives it back.
                if (D == 0) return sum;
                const std::int64_t limit = (std::int64_t{1} << 53) - static_cast<std::int64_t>(F) - 1;
                if (S <= limit) steps = static_cast<std::uint64_t>((limit - S) / D) + 1u;
            }
        }
        if (steps == 0) {
            sum += value;
            --count;
            continue;
        }
        if (steps > count) steps = count;
        sum = std::ldexp(static_cast<double>(S + static_cast<std::int64_t>(steps) * D), e - 53);
        count -= steps;
    }
    return sum;
}
