/*
 * Finds atoms far outside the bulk of a structure by measuring distances from a median centre and
 * comparing them with a limit derived from the core radius. An empty input returns the default
 * result, which also keeps the median and the core index valid.
 */
#include "PDB/StrayAtoms.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// The share of the atoms that the core holds, and the margin beyond twice
// its radius (Angstrom) within which an atom still belongs to the structure.
constexpr double kCoreShare = 0.95;
constexpr double kMargin = 10.0;

// Takes a copy because nth_element reorders it. An even count gives the upper middle value, 3 for
// {1, 2, 3, 4}; values must not be empty.
double median(std::vector<double> values) {
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    return values[middle];
}

}  // namespace

StrayAtoms findStrayAtoms(const std::vector<std::array<double, 3>>& positions) {
    StrayAtoms stray;
    if (positions.empty()) return stray;
    std::vector<double> coordinate(positions.size());
    for (int a = 0; a < 3; ++a) {
        for (std::size_t i = 0; i < positions.size(); ++i) coordinate[i] = positions[i][a];
        stray.centre[a] = median(coordinate);
    }
    std::vector<double> distance(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        double sum = 0.0;
        for (int a = 0; a < 3; ++a) sum += (positions[i][a] - stray.centre[a]) * (positions[i][a] - stray.centre[a]);
        distance[i] = std::sqrt(sum);
    }
    std::vector<double> sorted = distance;
    // Zero-based rank of the core's outermost atom: 10 atoms give ceil(9.5) - 1 = 9, the farthest
    // one. With fewer than 20 atoms this is always the farthest, so none can be stray.
    const std::size_t core = static_cast<std::size_t>(std::ceil(kCoreShare * static_cast<double>(sorted.size()))) - 1;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(core), sorted.end());
    stray.coreRadius = sorted[core];

    const double limit = 2.0 * stray.coreRadius + kMargin;
    for (std::size_t i = 0; i < positions.size(); ++i)
        if (distance[i] > limit) stray.atoms.push_back(i);
    // Distances are appended only after this sort, so both lists run in the same order; ties keep
    // atom order.
    std::stable_sort(stray.atoms.begin(), stray.atoms.end(),
                     [&](std::size_t a, std::size_t b) { return distance[a] > distance[b]; });
    for (std::size_t i : stray.atoms) stray.distances.push_back(distance[i]);
    return stray;
}
