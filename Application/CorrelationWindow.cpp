#include "Application/CorrelationWindow.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstddef>
#include <memory>
#include <mutex>
#include <numeric>
#include <utility>

#include "Application/BaseThread.h"
#include "Application/ParallelRunner.h"

const unsigned int CorrelationWindow::MARGIN = 0;

namespace {

using Index = std::array<std::int64_t, 3>;

// A window that would hold this share of the points of the whole map's
// window saves too little to be worth the rest of the search for it.
constexpr double kWorthlessShare = 0.8;

double pointCount(std::array<unsigned int, 3> const& counts) {
    return static_cast<double>(counts[0]) * counts[1] * counts[2];
}

// The window around the map points low..high (inclusive): per axis the
// fast count that holds them with the margin on both sides and is at least
// minimum, the points centred in it.
void placeWindow(Index const& low, Index const& high, std::array<unsigned int, 3> const& minimum, Index& offset,
                 std::array<unsigned int, 3>& counts) {
    for (int a = 0; a < 3; ++a) {
        const std::int64_t width = high[a] - low[a] + 1;
        const std::int64_t wanted = std::max<std::int64_t>(width + 2 * CorrelationWindow::MARGIN, minimum[a]);
        counts[a] = cGrid::getFastFourierSize(static_cast<unsigned int>(wanted));
        offset[a] = low[a] - (static_cast<std::int64_t>(counts[a]) - width) / 2;
    }
}

// What the workers share, under the runner's mutex.
struct Search {
    CroppedMap const* map;
    std::vector<std::array<double, 3>> const* angles;
    double level;
    // The rotations are taken in the order k = position * stride mod n, so
    // that the first ones spread over the whole set and an early stop comes
    // early.
    std::size_t stride;
    std::size_t next = 0;
    bool found = false;
    Index low{}, high{};
    // The highest level that keeps a point, over the rotations searched.
    double largestLevel = -std::numeric_limits<double>::infinity();
    // Set once the box found so far makes the window not worth finding.
    bool stop = false;
    // By rotation number; each worker fills the entries of its own
    // rotations.
    std::vector<std::optional<MapRotation::Kept>>* kept;
    std::array<unsigned int, 3> structureCounts;
    double worthlessPoints;
};

class SupportThread : public BaseThread {
public:
    using BaseThread::BaseThread;
    void setSearch(Search* search) { m_search = search; }

protected:
    void runInternal() override;

private:
    Search* m_search = nullptr;
};

std::size_t spreadStride(std::size_t n) {
    std::size_t stride = std::max<std::size_t>(1, static_cast<std::size_t>(0.6180339887 * static_cast<double>(n)));
    while (std::gcd(stride, n) > 1) ++stride;
    return stride;
}

}  // namespace

CorrelationWindow::CorrelationWindow(CroppedMap const& map, std::vector<std::array<double, 3>> const& angles,
                                     double level, cGrid const& structureGrid, std::uint64_t nThread, bool narrow)
    : mKeepsAnyPoint(false), mLargestKeepingLevel(std::numeric_limits<double>::quiet_NaN()) {
    const std::array<unsigned int, 3> minimum{{structureGrid.nx, structureGrid.ny, structureGrid.nz}};
    const cGrid& mapGrid = map.getGrid();
    const Index last{{static_cast<std::int64_t>(mapGrid.nx) - 1, static_cast<std::int64_t>(mapGrid.ny) - 1,
                      static_cast<std::int64_t>(mapGrid.nz) - 1}};
    placeWindow({{0, 0, 0}}, last, minimum, mOffset, mCounts);
    if (angles.empty() || nThread == 0) return;

    Search search;
    search.map = &map;
    search.angles = &angles;
    search.level = level;
    search.stride = spreadStride(angles.size());
    search.structureCounts = minimum;
    // Not narrow, any window is worthless: the first point kept ends it.
    search.worthlessPoints = narrow ? kWorthlessShare * pointCount(mCounts) : 0.0;
    mKept.resize(angles.size());
    search.kept = &mKept;
    ParallelRunner<SupportThread> runner(nThread);
    for (std::size_t i = 0; i < runner.size(); ++i) runner[i].setSearch(&search);
    runner.run();
    // A map that is 0 under every rotation keeps the whole map's window, as
    // does a search stopped early.
    mKeepsAnyPoint = search.found;
    if (!search.found && std::isfinite(search.largestLevel)) mLargestKeepingLevel = search.largestLevel;
    if (search.found && !search.stop) placeWindow(search.low, search.high, minimum, mOffset, mCounts);
}

MapRotation::Kept const* CorrelationWindow::keptBy(std::size_t rotation, std::array<double, 3> const& angles) const {
    if (rotation >= mKept.size() || !mKept[rotation] || mKept[rotation]->angles != angles) return nullptr;
    return &*mKept[rotation];
}

cVector3 CorrelationWindow::origin(cGrid const& mapGrid) const {
    const cVector3 offset(static_cast<double>(mOffset[0]), static_cast<double>(mOffset[1]),
                          static_cast<double>(mOffset[2]));
    return mapGrid.mBBox.mMin + offset * mapGrid.mCellDim;
}

void CorrelationWindow::layOut(cGrid const& mapGrid, cGrid const& structureGrid, cGrid& mapWindow,
                               cGrid& structureWindow) const {
    mapWindow = cGrid::onLattice(origin(mapGrid), mapGrid.mCellDim, mCounts.data());
    structureWindow = cGrid::onLattice(structureGrid.mBBox.mMin, structureGrid.mCellDim, mCounts.data());
}

namespace {

void SupportThread::runInternal() {
    Search& s = *m_search;
    MapRotation rotation(*s.map);
    const std::size_t n = s.angles->size();
    for (;;) {
        std::size_t k;
        {
            std::lock_guard<Mutex> lock(*m_mutex);
            if (s.stop || s.next == n) return;
            k = s.next++ * s.stride % n;
        }
        double largestLevel;
        std::optional<MapRotation::Kept>& kept = (*s.kept)[k];
        kept = rotation.findKept((*s.angles)[k], s.level, &largestLevel);
        if (!kept->keepsAny()) {
            std::lock_guard<Mutex> lock(*m_mutex);
            if (std::isfinite(largestLevel)) s.largestLevel = std::max(s.largestLevel, largestLevel);
            continue;
        }

        std::lock_guard<Mutex> lock(*m_mutex);
        for (int a = 0; a < 3; ++a) {
            s.low[a] = s.found ? std::min(s.low[a], kept->low[a]) : kept->low[a];
            s.high[a] = s.found ? std::max(s.high[a], kept->high[a]) : kept->high[a];
        }
        s.found = true;
        Index offset;
        std::array<unsigned int, 3> counts;
        placeWindow(s.low, s.high, s.structureCounts, offset, counts);
        if (pointCount(counts) >= s.worthlessPoints) s.stop = true;
    }
}

}  // namespace
