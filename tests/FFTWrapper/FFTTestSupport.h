#ifndef VARNELO_TESTS_FFTWRAPPER_FFTTESTSUPPORT_H
#define VARNELO_TESTS_FFTWRAPPER_FFTTESTSUPPORT_H

#include <cstddef>
#include <random>
#include <vector>

// n values uniform in [-1, 1), the same for the same seed.
inline std::vector<double> randomValues(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> v(n);
    for (auto& x : v) x = dist(gen);
    return v;
}

#endif
