#ifndef VARNELO_CROSSCORRELATION_MAPROTATION_H
#define VARNELO_CROSSCORRELATION_MAPROTATION_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "CrossCorrelation/CroppedMap.h"
#include "CrossCorrelation/fccf.h"
#include "Interpolation/lerp.h"
#include "Math/cGrid.h"

// The target map of the rotation scan, turned by one rotation at a time: the
// map r(x) = map(c + R (x - c)) on the map's own grid, c the centre of the
// grid's box and R = rotationXYZ(angles), interpolated as lerp::lerp3d does
// (0 where c + R (x - c) is not strictly inside the box), then filtered as
// fccf::filterValues does, with the statistics of r over the whole grid.
// The values are those of interpolating every grid point and filtering the
// whole map, to the last bit, at a fraction of the cost:
//   - a point is interpolated only when its sampling position comes within
//     a cell of the box of the map's non-zero values (on each row of the grid
//     these points form one run, found from the row's line, and only the rows
//     near that box turned back are looked at); every other point is 0 and
//     adds nothing to the sums behind the statistics, which are taken in
//     flat-index order as fccf::filterValues takes them;
//   - the values are read from the cropped map, where the density is, so
//     that a map in a large box costs what its density costs;
//   - no sampling position is stored, and the values go straight into the
//     window of the correlation grid that needs them.
//
// One object per worker: it keeps its scratch storage from turn to turn.
// The map is held by reference, shared read-only, and must outlive the
// object.
class MapRotation {
public:
    using Index = std::array<std::int64_t, 3>;

    explicit MapRotation(CroppedMap const& map);

    // out (the window's point total) := the map turned by the Euler angles
    // (radians) and filtered at level (what lies less than level standard
    // deviations above the mean is dropped), seen through a window of the
    // map grid: window point (a, b, c) is map point (a, b, c) + offset, and
    // window points that are no map points are 0.
    void turn(std::array<double, 3> const& angles, double level, Index const& offset, cGrid const& window,
              double* out);

    // What the filter keeps of the map turned by the Euler angles: the
    // filter, with the statistics of the turned map, and the smallest index
    // box of the map grid (both ends included) that holds every point where
    // the turned, filtered map is not 0 (the whole grid when the filter gives
    // 0 a value of its own).
    struct Kept {
        std::array<double, 3> angles;
        fccf::ValueFilter filter;
        Index low, high;
        // false: the turned map filters to 0 everywhere (high < low).
        bool keepsAny() const { return high[0] >= low[0]; }
    };

    // What the filter at level keeps of the map turned by the Euler angles.
    // largestLevel, when given: the highest filter level at which the turned
    // map keeps a point (its highest value lies that many standard
    // deviations above the mean); not a finite number for a turned map that
    // is 0 everywhere.
    Kept findKept(std::array<double, 3> const& angles, double level, double* largestLevel = nullptr);

    // turn by kept.angles at the level kept was found at, from what findKept
    // found of that turn of the same map: the same values to the last bit,
    // but no sums are taken, and only the points of kept's box are
    // interpolated (the filter drops every other one).
    void turn(Kept const& kept, Index const& offset, cGrid const& window, double* out);

private:
    // The points of one row (i, j) of the map grid that are interpolated:
    // k from begin to end - 1.
    struct Run {
        unsigned int begin;
        unsigned int end;
    };
    // A turn's rows: where each row samples (rowStart(i, j) + stepK k, as
    // cGrid::RotatedLattice) and, for the rows (i, j) of mFirstRow + (a, b),
    // 0 <= (a, b) < mRowCounts, that can meet the map's non-zero values, their
    // runs in mRuns (a * mRowCounts[1] + b); every other row has none.
    cGrid::RotatedLattice layRuns(std::array<double, 3> const& angles);
    // The run of the row that starts at start and steps by step along k.
    Run findRun(cVector3 const& start, cVector3 const& step) const;
    // turn along the runs that layRuns laid for lattice: with kept, only
    // the points of its box, filtered by its filter; without, every run,
    // filtered at level with the statistics of the turn.
    void turnInto(cGrid::RotatedLattice const& lattice, double level, Kept const* kept, Index const& offset,
                  cGrid const& window, double* out);
    // The run of row mFirstRow + (a, b), cut down to kept's box when given.
    Run runWithin(std::int64_t a, std::int64_t b, Kept const* kept) const;

    cGrid const& mGrid;
    lerp::TrilinearSampler mSampler;
    std::array<std::int64_t, 2> mFirstRow, mRowCounts;
    // Per axis, the positions within a cell (and a little more, for
    // rounding) of the box of the map's non-zero values; meaningless when
    // there are none.
    cVector3 mReachLow, mReachHigh;
    bool mHasValues;
    std::vector<Run> mRuns;
    // The largest of some values, and the largest of those that are not 0.
    // The filter keeps every value from some cutoff up, except the one that
    // it moves to 0 (-shift: 0 itself when it moves nothing), so the two
    // tell whether the values keep one without the values themselves.
    struct Highest {
        double any = -std::numeric_limits<double>::infinity();
        double nonZero = -std::numeric_limits<double>::infinity();
        void add(double v) {
            any = std::max(any, v);
            if (v != 0.0) nonZero = std::max(nonZero, v);
        }
    };
    enum class Keeps { No, Yes, Unsure };
    static Keeps keeps(Highest const& highest, fccf::ValueFilter const& filter);
    // mRow := the values of the run of row mFirstRow + (a, b).
    void sampleRun(cGrid::RotatedLattice const& lattice, std::int64_t a, std::int64_t b, Run const& run);

    // One row's values; for findKept, the largest values of every row
    // with a run (as mRuns) and of every k.
    std::vector<double> mRow;
    std::vector<Highest> mRowHighest, mColumnHighest;
};

#endif
