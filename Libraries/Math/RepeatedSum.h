#ifndef VARNELO_MATH_REPEATEDSUM_H
#define VARNELO_MATH_REPEATEDSUM_H

#include <cstdint>

// sum + value + value + ... with value added count times, each addition
// rounded as floating-point addition rounds it: the bits of the loop
//     for (i = 0; i < count; ++i) sum += value;
// in a few steps per power of two the sum passes, not count of them.  While
// a positive sum stays between two powers of two, adding a non-negative
// value moves it by the same multiple of the spacing of the numbers there,
// unless the value lies exactly halfway between two such multiples (then,
// and for sums or values of any other kind, the additions are made one by
// one).
double addRepeatedly(double sum, double value, std::uint64_t count);

#endif
