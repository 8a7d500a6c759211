#include "CrossCorrelation/MapRotation.h"

#include <algorithm>
#include <cmath>

#include "Math/cMatrix33.h"

MapRotation::MapRotation(std::vector<double> const& values, cGrid const& grid)
    : mGrid(grid), mSampler(grid, values), mHasValues(false), mFilter(0.0, 0.0, 1.0, 0.0) {
    Index low{{grid.nx, grid.ny, grid.nz}}, high{{-1, -1, -1}};
    std::size_t v = 0;
    for (std::int64_t i = 0; i < grid.nx; ++i)
        for (std::int64_t j = 0; j < grid.ny; ++j)
            for (std::int64_t k = 0; k < grid.nz; ++k, ++v) {
                if (values[v] == 0.0) continue;
                const Index at{{i, j, k}};
                for (int a = 0; a < 3; ++a) {
                    low[a] = std::min(low[a], at[a]);
                    high[a] = std::max(high[a], at[a]);
                }
            }
    mHasValues = high[0] >= 0;
    // A sampling position reads the points floor(u) and floor(u) + 1 of each
    // axis (u its position in cells), so it reaches a non-zero point only
    // when it lies less than a cell from one.  The reach is widened by far
    // more than the rounding of the positions.
    const double reach = 1.0 + 1.0 / 64.0;
    const cVector3 min = grid.mBBox.mMin, cell = grid.mCellDim;
    mReachLow = min + cVector3(low[0] - reach, low[1] - reach, low[2] - reach) * cell;
    mReachHigh = min + cVector3(high[0] + reach, high[1] + reach, high[2] + reach) * cell;
    mRuns.resize(static_cast<std::size_t>(grid.getSlabSize()));
}

MapRotation::Run MapRotation::findRun(cVector3 const& start, cVector3 const& step) const {
    Run run{0, 0, 0};
    if (!mHasValues) return run;
    // The k where every coordinate of start + step k lies within reach, widened
    // by one on each side; the points themselves decide the rest.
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
        first = std::max(first, std::floor(from) - 1.0);
        last = std::min(last, std::ceil(to) + 1.0);
    }
    if (!(first <= last)) return run;
    run.begin = static_cast<unsigned int>(first);
    run.end = static_cast<unsigned int>(last) + 1u;
    return run;
}

void MapRotation::turn(std::array<double, 3> const& angles, double level) {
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

    // The runs first, then their values, into storage that only ever grows:
    // resizing it row by row would clear it on every turn.
    std::size_t total = 0;
    for (unsigned int i = 0, row = 0; i < mGrid.nx; ++i)
        for (unsigned int j = 0; j < mGrid.ny; ++j, ++row) {
            const bool near = lowIJ[0] <= i && i <= highIJ[0] && lowIJ[1] <= j && j <= highIJ[1];
            Run& run = mRuns[row];
            run = near ? findRun(lattice.rowStart(i, j), lattice.stepK) : Run{0, 0, 0};
            run.first = total;
            total += run.end - run.begin;
        }
    if (mValues.size() < total) mValues.resize(total);
    for (unsigned int i = 0, row = 0; i < mGrid.nx; ++i)
        for (unsigned int j = 0; j < mGrid.ny; ++j, ++row) {
            const Run& run = mRuns[row];
            if (run.begin < run.end)
                mSampler.sampleLine(lattice.rowStart(i, j), lattice.stepK, run.begin, run.end,
                                    mValues.data() + run.first);
        }
    // In flat-index order, as the whole map would be summed.
    double sum = 0.0, sumSquares = 0.0;
    for (std::size_t v = 0; v < total; ++v) {
        sum += mValues[v];
        sumSquares += mValues[v] * mValues[v];
    }
    mFilter = fccf::ValueFilter(sum, sumSquares, static_cast<double>(mGrid.getTotalSize()), level);
}

void MapRotation::writeWindow(Index const& offset, cGrid const& window, double* out) const {
    // A map point that turned to 0 filters to the same value wherever it is.
    const double zero = mFilter(0.0);
    const std::int64_t nz = window.nz;
    // The window's k that are map points: [mapFirst, mapEnd).
    const std::int64_t mapFirst = std::clamp<std::int64_t>(-offset[2], 0, nz);
    const std::int64_t mapEnd = std::clamp<std::int64_t>(static_cast<std::int64_t>(mGrid.nz) - offset[2], 0, nz);
    for (std::int64_t a = 0; a < window.nx; ++a) {
        const std::int64_t i = a + offset[0];
        for (std::int64_t b = 0; b < window.ny; ++b, out += nz) {
            const std::int64_t j = b + offset[1];
            if (i < 0 || i >= mGrid.nx || j < 0 || j >= mGrid.ny) {
                std::fill(out, out + nz, 0.0);
                continue;
            }
            // The row: no map point, map points that turned to 0, the run,
            // map points that turned to 0, no map point.
            const Run& run = mRuns[static_cast<std::size_t>(i * mGrid.ny + j)];
            const std::int64_t from = std::clamp<std::int64_t>(run.begin - offset[2], mapFirst, mapEnd);
            const std::int64_t to = std::clamp<std::int64_t>(run.end - offset[2], from, mapEnd);
            std::fill(out, out + mapFirst, 0.0);
            std::fill(out + mapFirst, out + from, zero);
            const std::int64_t shift = static_cast<std::int64_t>(run.first) + offset[2] - run.begin;
            for (std::int64_t c = from; c < to; ++c) out[c] = mFilter(mValues[static_cast<std::size_t>(c + shift)]);
            std::fill(out + to, out + mapEnd, zero);
            std::fill(out + mapEnd, out + nz, 0.0);
        }
    }
}

bool MapRotation::getNonZeroBox(Index& low, Index& high) const {
    if (mFilter(0.0) != 0.0) {
        // The points that turned to 0 hold a value too: the whole grid.
        low = {{0, 0, 0}};
        high = {{static_cast<std::int64_t>(mGrid.nx) - 1, static_cast<std::int64_t>(mGrid.ny) - 1,
                 static_cast<std::int64_t>(mGrid.nz) - 1}};
        return mGrid.getTotalSize() > 0;
    }
    low = {{mGrid.nx, mGrid.ny, mGrid.nz}};
    high = {{-1, -1, -1}};
    for (std::int64_t i = 0, row = 0; i < mGrid.nx; ++i)
        for (std::int64_t j = 0; j < mGrid.ny; ++j, ++row) {
            const Run& run = mRuns[static_cast<std::size_t>(row)];
            double const* values = mValues.data() + run.first;
            for (std::int64_t k = run.begin; k < run.end; ++k) {
                if (mFilter(values[k - run.begin]) == 0.0) continue;
                const Index at{{i, j, k}};
                for (int a = 0; a < 3; ++a) {
                    low[a] = std::min(low[a], at[a]);
                    high[a] = std::max(high[a], at[a]);
                }
            }
        }
    return high[0] >= 0;
}
