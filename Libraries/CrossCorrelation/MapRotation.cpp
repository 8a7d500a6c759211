#include "CrossCorrelation/MapRotation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Math/cMatrix33.h"

namespace {

using Index = MapRotation::Index;

// Widens the box low..high to hold the points from..to.
void include(Index const& from, Index const& to, Index& low, Index& high) {
    for (int a = 0; a < 3; ++a) {
        low[a] = std::min(low[a], from[a]);
        high[a] = std::max(high[a], to[a]);
    }
}

}  // namespace

MapRotation::MapRotation(CroppedMap const& map)
    : mGrid(map.getGrid()),
      mSampler(map.makeSampler()),
      mFirstRow{{0, 0}},
      mRowCounts{{0, 0}},
      mHasValues(map.hasValues()) {
    const Index& low = map.getNonZeroLow();
    const Index& high = map.getNonZeroHigh();
    // A sampling position reads the points floor(u) and floor(u) + 1 of each
    // axis (u its position in cells), so it reaches a non-zero point only
    // when it lies less than a cell from one.  The reach is widened by far
    // more than the rounding of the positions.
    const double reach = 1.0 + 1.0 / 64.0;
    const cVector3 min = mGrid.mBBox.mMin, cell = mGrid.mCellDim;
    mReachLow = min + cVector3(low[0] - reach, low[1] - reach, low[2] - reach) * cell;
    mReachHigh = min + cVector3(high[0] + reach, high[1] + reach, high[2] + reach) * cell;
    mRow.resize(mGrid.nz);
}

MapRotation::Run MapRotation::findRun(cVector3 const& start, cVector3 const& step) const {
    Run run{0, 0};
    if (!mHasValues) return run;
    // The k where every coordinate of start + step k lies within reach: a
    // point beyond it lies farther than a cell from every non-zero value, by
    // far more than the rounding of the positions, and reads none.
    double first = 0.0, last = static_cast<double>(mGrid.nz) - 1.0;
    const double starts[3] = {start.x, start.y, start.z}, steps[3] = {step.x, step.y, step.z};
    const double lows[3] = {mReachLow.x, mReachLow.y, mReachLow.z};
    const double highs[3] = {mReachHigh.x, mReachHigh.y, mReachHigh.z};
    for (int a = 0; a < 3; ++a) {
        if (steps[a] == 0.0) {
            if (starts[a] < lows[a] || starts[a] > highs[a]) return run;
            continue;
        }
        double from = (lows[a] - starts[a]) / steps[a], to = (highs[a] - starts[a]) / steps[a];
        if (steps[a] < 0.0) std::swap(from, to);
        first = std::max(first, std::ceil(from));
        last = std::min(last, std::floor(to));
    }
    if (!(first <= last)) return run;
    run.begin = static_cast<unsigned int>(first);
    run.end = static_cast<unsigned int>(last) + 1u;
    return run;
}

cGrid::RotatedLattice MapRotation::layRuns(std::array<double, 3> const& angles) {
    cMatrix33 R;
    R.rotationXYZ(angles[0], angles[1], angles[2]);
    const cVector3 centre = (mGrid.mBBox.mMin + mGrid.mBBox.mMax) * 0.5;
    const cGrid::RotatedLattice lattice = mGrid.getRotatedLattice(R, centre);

    // Only the rows within the box around the reach turned back can meet
    // it; the others stay empty without a look.
    double lowIJ[2] = {0.0, 0.0}, highIJ[2] = {-1.0, -1.0};
    if (mHasValues) {
        const cMatrix33 Rt = R.getTranspose();
        const double mins[2] = {mGrid.mBBox.mMin.x, mGrid.mBBox.mMin.y};
        const double cells[2] = {mGrid.mCellDim.x, mGrid.mCellDim.y};
        for (int corner = 0; corner < 8; ++corner) {
            const cVector3 q((corner & 4) ? mReachHigh.x : mReachLow.x, (corner & 2) ? mReachHigh.y : mReachLow.y,
                             (corner & 1) ? mReachHigh.z : mReachLow.z);
            const cVector3 x = centre + Rt * (q - centre);
            const double u[2] = {(x.x - mins[0]) / cells[0], (x.y - mins[1]) / cells[1]};
            for (int a = 0; a < 2; ++a) {
                lowIJ[a] = corner == 0 ? u[a] : std::min(lowIJ[a], u[a]);
                highIJ[a] = corner == 0 ? u[a] : std::max(highIJ[a], u[a]);
            }
        }
        for (int a = 0; a < 2; ++a) {
            lowIJ[a] = std::floor(lowIJ[a]) - 1.0;
            highIJ[a] = std::ceil(highIJ[a]) + 1.0;
        }
    }
    for (int a = 0; a < 2; ++a) {
        const double count = static_cast<double>(mGrid.count(a));
        const double first = std::max(lowIJ[a], 0.0), last = std::min(highIJ[a], count - 1.0);
        mFirstRow[a] = static_cast<std::int64_t>(first);
        mRowCounts[a] = first <= last ? static_cast<std::int64_t>(last - first) + 1 : 0;
    }
    mRuns.resize(static_cast<std::size_t>(mRowCounts[0] * mRowCounts[1]));
    for (std::int64_t a = 0, row = 0; a < mRowCounts[0]; ++a)
        for (std::int64_t b = 0; b < mRowCounts[1]; ++b, ++row)
            mRuns[static_cast<std::size_t>(row)] =
                findRun(lattice.rowStart(static_cast<unsigned int>(mFirstRow[0] + a),
                                         static_cast<unsigned int>(mFirstRow[1] + b)),
                        lattice.stepK);
    return lattice;
}

void MapRotation::turn(std::array<double, 3> const& angles, double level, Index const& offset, cGrid const& window,
                       double* out) {
    turnInto(layRuns(angles), level, nullptr, offset, window, out);
}

void MapRotation::turn(Kept const& kept, Index const& offset, cGrid const& window, double* out) {
    turnInto(layRuns(kept.angles), 0.0, &kept, offset, window, out);
}

MapRotation::Run MapRotation::runWithin(std::int64_t a, std::int64_t b, Kept const* kept) const {
    Run run = mRuns[static_cast<std::size_t>(a * mRowCounts[1] + b)];
    if (kept == nullptr || run.begin == run.end) return run;
    const std::int64_t i = mFirstRow[0] + a, j = mFirstRow[1] + b;
    if (i < kept->low[0] || i > kept->high[0] || j < kept->low[1] || j > kept->high[1]) return Run{0, 0};
    const std::int64_t begin = std::max<std::int64_t>(run.begin, kept->low[2]);
    const std::int64_t end = std::min<std::int64_t>(run.end, kept->high[2] + 1);
    if (begin >= end) return Run{0, 0};
    return Run{static_cast<unsigned int>(begin), static_cast<unsigned int>(end)};
}

void MapRotation::turnInto(cGrid::RotatedLattice const& lattice, double level, Kept const* kept,
                           Index const& offset, cGrid const& window, double* out) {
    const std::int64_t nx = window.nx, ny = window.ny, nz = window.nz;
    const auto windowRow = [&](std::int64_t i, std::int64_t j) -> double* {
        const std::int64_t a = i - offset[0], b = j - offset[1];
        return a >= 0 && a < nx && b >= 0 && b < ny ? out + (a * ny + b) * nz : nullptr;
    };
    const auto isMapRow = [this](std::int64_t i, std::int64_t j) {
        return i >= 0 && i < mGrid.nx && j >= 0 && j < mGrid.ny;
    };

    // The rows with runs in flat-index order, as the whole map would be
    // summed: each run sampled, added up, and copied where the window shows
    // it; the rest of the window is 0 for now.  A turn whose filter is
    // known needs no sums, and the points that its filter drops need no
    // values: those outside the box of what it keeps.
    std::fill(out, out + window.getTotalSize(), 0.0);
    double sum = 0.0, sumSquares = 0.0;
    for (std::int64_t a = 0; a < mRowCounts[0]; ++a)
        for (std::int64_t b = 0; b < mRowCounts[1]; ++b) {
            const Run run = runWithin(a, b, kept);
            if (run.begin == run.end) continue;
            const std::int64_t i = mFirstRow[0] + a, j = mFirstRow[1] + b;
            double* target = windowRow(i, j);
            if (kept != nullptr && target == nullptr) continue;
            sampleRun(lattice, a, b, run);
            if (kept == nullptr)
                for (unsigned int k = 0; k < run.end - run.begin; ++k) {
                    sum += mRow[k];
                    sumSquares += mRow[k] * mRow[k];
                }
            if (target == nullptr) continue;
            const std::int64_t from = std::max<std::int64_t>(run.begin, offset[2]);
            const std::int64_t to = std::min<std::int64_t>(run.end, offset[2] + nz);
            for (std::int64_t k = from; k < to; ++k) target[k - offset[2]] = mRow[k - run.begin];
        }

    // Then the filter, on the map points of the window; a point that turned
    // to 0 filters to the same value wherever it is, 0 unless the filter
    // moves every value.
    const fccf::ValueFilter filter =
        kept != nullptr ? kept->filter
                        : fccf::ValueFilter(sum, sumSquares, static_cast<double>(mGrid.getTotalSize()), level);
    const std::int64_t mapFirst = std::clamp<std::int64_t>(-offset[2], 0, nz);
    const std::int64_t mapEnd = std::clamp<std::int64_t>(static_cast<std::int64_t>(mGrid.nz) - offset[2], 0, nz);
    if (filter(0.0) != 0.0) {
        for (std::int64_t a = 0; a < nx; ++a)
            for (std::int64_t b = 0; b < ny; ++b) {
                if (!isMapRow(a + offset[0], b + offset[1])) continue;
                double* target = out + (a * ny + b) * nz;
                for (std::int64_t c = mapFirst; c < mapEnd; ++c) target[c] = filter(target[c]);
            }
        return;
    }
    for (std::int64_t a = 0; a < mRowCounts[0]; ++a)
        for (std::int64_t b = 0; b < mRowCounts[1]; ++b) {
            const Run run = runWithin(a, b, kept);
            double* target = windowRow(mFirstRow[0] + a, mFirstRow[1] + b);
            if (target == nullptr || run.begin == run.end) continue;
            const std::int64_t from = std::max<std::int64_t>(run.begin - offset[2], mapFirst);
            const std::int64_t to = std::min<std::int64_t>(run.end - offset[2], mapEnd);
            for (std::int64_t c = from; c < to; ++c) target[c] = filter(target[c]);
        }
}

MapRotation::Keeps MapRotation::keeps(Highest const& h, fccf::ValueFilter const& filter) {
    if (filter.shift == 0.0) return std::isfinite(h.nonZero) && filter(h.nonZero) != 0.0 ? Keeps::Yes : Keeps::No;
    if (!std::isfinite(h.any)) return Keeps::No;
    if (filter(h.any) != 0.0) return Keeps::Yes;
    // The largest value is the one moved to 0: a smaller one may be kept.
    return h.any + filter.shift == 0.0 && !(h.any + filter.shift - filter.mean < filter.level) ? Keeps::Unsure
                                                                                                  : Keeps::No;
}

MapRotation::Kept MapRotation::findKept(std::array<double, 3> const& angles, double level, double* largestLevel) {
    // Each run is sampled into one row's storage and summed there, in
    // flat-index order as turn sums them; what the filter keeps is told
    // afterwards from the largest values of every row and of every column k,
    // so that no sampled value is stored.
    const cGrid::RotatedLattice lattice = layRuns(angles);
    mRowHighest.assign(mRuns.size(), Highest{});
    mColumnHighest.assign(mGrid.nz, Highest{});
    double top = -std::numeric_limits<double>::infinity();
    std::int64_t sampled = 0;
    double sum = 0.0, sumSquares = 0.0;
    for (std::int64_t a = 0, row = 0; a < mRowCounts[0]; ++a)
        for (std::int64_t b = 0; b < mRowCounts[1]; ++b, ++row) {
            const Run& run = mRuns[static_cast<std::size_t>(row)];
            if (run.begin == run.end) continue;
            const unsigned int length = run.end - run.begin;
            sampleRun(lattice, a, b, run);
            Highest& rowHighest = mRowHighest[static_cast<std::size_t>(row)];
            Highest* column = mColumnHighest.data() + run.begin;
            for (unsigned int k = 0; k < length; ++k) {
                const double v = mRow[k];
                sum += v;
                sumSquares += v * v;
                rowHighest.add(v);
                column[k].add(v);
            }
            top = std::max(top, rowHighest.any);
            sampled += length;
        }
    // With the sums that turn takes, so that a turn from what is kept
    // filters with the same bits.
    Kept kept{angles, fccf::ValueFilter(sum, sumSquares, static_cast<double>(mGrid.getTotalSize()), level),
              {{mGrid.nx, mGrid.ny, mGrid.nz}}, {{-1, -1, -1}}};
    const fccf::ValueFilter& filter = kept.filter;
    Index& low = kept.low;
    Index& high = kept.high;
    // Nothing interpolated: the turned map is 0, its mean and spread too, and
    // the filter leaves it 0.
    if (sampled == 0) {
        if (largestLevel != nullptr) *largestLevel = std::numeric_limits<double>::quiet_NaN();
        return kept;
    }
    if (largestLevel != nullptr) {
        // The points not sampled are 0.
        if (sampled < mGrid.getTotalSize()) top = std::max(top, 0.0);
        *largestLevel = (top + filter.shift - filter.mean) / filter.deviation;
    }
    if (filter(0.0) != 0.0) {
        // The points that turned to 0 hold a value too: the whole grid.
        low = {{0, 0, 0}};
        high = {{static_cast<std::int64_t>(mGrid.nx) - 1, static_cast<std::int64_t>(mGrid.ny) - 1,
                 static_cast<std::int64_t>(mGrid.nz) - 1}};
        return kept;
    }
    bool unsureColumn = false;
    for (std::int64_t k = 0; k < mGrid.nz; ++k) {
        const Keeps column = keeps(mColumnHighest[static_cast<std::size_t>(k)], filter);
        unsureColumn = unsureColumn || column == Keeps::Unsure;
        if (column != Keeps::Yes) continue;
        low[2] = std::min(low[2], k);
        high[2] = std::max(high[2], k);
    }
    for (std::int64_t a = 0, row = 0; a < mRowCounts[0]; ++a)
        for (std::int64_t b = 0; b < mRowCounts[1]; ++b, ++row) {
            const Run& run = mRuns[static_cast<std::size_t>(row)];
            if (run.begin == run.end) continue;
            const Keeps rowKeeps = keeps(mRowHighest[static_cast<std::size_t>(row)], filter);
            if (rowKeeps == Keeps::No) continue;
            // A row or a column whose largest value is the one moved to 0 is
            // sampled again and looked at value by value (a tie that exact
            // values hardly ever meet); otherwise the kept columns give k.
            const std::int64_t i = mFirstRow[0] + a, j = mFirstRow[1] + b;
            if (rowKeeps == Keeps::Yes && !unsureColumn) {
                low = {{std::min(low[0], i), std::min(low[1], j), low[2]}};
                high = {{std::max(high[0], i), std::max(high[1], j), high[2]}};
                continue;
            }
            sampleRun(lattice, a, b, run);
            const std::int64_t length = run.end - run.begin;
            std::int64_t first = 0, last = length - 1;
            while (first < length && filter(mRow[first]) == 0.0) ++first;
            if (first == length) continue;
            while (filter(mRow[last]) == 0.0) --last;
            include({{i, j, run.begin + first}}, {{i, j, run.begin + last}}, low, high);
        }
    return kept;
}

void MapRotation::sampleRun(cGrid::RotatedLattice const& lattice, std::int64_t a, std::int64_t b, Run const& run) {
    mSampler.sampleLine(lattice.rowStart(static_cast<unsigned int>(mFirstRow[0] + a),
                                         static_cast<unsigned int>(mFirstRow[1] + b)),
                        lattice.stepK, run.begin, run.end, mRow.data());
}
