#include "Math/RepeatedSum.h"

#include <cfloat>
#include <cmath>

double addRepeatedly(double sum, double value, std::uint64_t count) {
    while (count > 0) {
        // sum = S u with S an integer in [2^52, 2^53) and u the spacing of the
        // numbers between 2^(e - 1) and 2^e; value = C u, C below 2^53.
        int e = 0;
        const bool bulk = sum >= DBL_MIN && std::isfinite(sum) && value >= 0.0 && std::isfinite(value) &&
                          value < std::ldexp(1.0, (std::frexp(sum, &e), e));
        if (!bulk) {
            sum += value;
            --count;
            continue;
        }
        const double C = std::ldexp(value, 53 - e);
        const double F = std::floor(C);
        const double fraction = C - F;
        if (fraction == 0.5) {
            // A tie: the rounding goes to the even neighbour, which changes
            // from one addition to the next.
            sum += value;
            --count;
            continue;
        }
        const std::int64_t S = static_cast<std::int64_t>(std::ldexp(sum, 53 - e));
        // The exact sum S + C rounds to S + D while it stays below 2^53; an
        // integer sum S' keeps it there exactly when S' <= limit.
        const std::int64_t D = static_cast<std::int64_t>(F) + (fraction > 0.5 ? 1 : 0);
        if (D == 0) return sum;
        const std::int64_t limit = (std::int64_t{1} << 53) - static_cast<std::int64_t>(F) - 1;
        std::uint64_t steps = S <= limit ? static_cast<std::uint64_t>((limit - S) / D) + 1u : 0u;
        if (steps == 0) {
            // This addition leaves the power of two behind.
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
