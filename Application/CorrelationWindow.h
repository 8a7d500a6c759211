#ifndef VARNELO_APPLICATION_CORRELATIONWINDOW_H
#define VARNELO_APPLICATION_CORRELATIONWINDOW_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "CrossCorrelation/CroppedMap.h"
#include "CrossCorrelation/MapRotation.h"
#include "Math/cGrid.h"

// The grid on which the rotation scan correlates: a window of the map grid
// that holds every point where the filtered map, turned by any rotation of
// the scan, is not 0, widened by a margin on every side, with point counts
// that FFTW transforms fast (products of 2, 3, 5 and 7).  Everything the
// scan's correlations read lies inside, so cutting the map down to the
// window changes no score of a placement that lies inside it; a structure
// that reaches past the window wraps around by the window's period, as it
// did by the period of the grid padded to powers of two.
//
// The window's points are map points (a, b, c) + offset, some of them maybe
// outside the map; the structure's correlation grid takes the same counts
// and keeps its own origin.
class CorrelationWindow {
public:
    // The margin, in points, left on each side of the turned map's non-zero
    // points.  None is needed: on npc1 at a step of 10 degrees and on the
    // adenylate kinase example at 20 degrees the window without one keeps
    // all 1000 best placements of the grid padded to powers of two, scores,
    // translations and order, as margins of 1, 2 and 4 points do on the
    // example on larger grids (bench/, and the end-to-end comparison with
    // solutions of the padded grid).  A structure that reaches past the
    // window wraps around as it did past the padded grid, or past the map's
    // own grid with --nopadding, which gives the same best placements.
    static const unsigned int MARGIN;

    // The window of the map turned by every rotation of angles and filtered
    // at level (fccf::filterValues), found with nThread workers; its counts
    // are at least those of structureGrid, so that the structure's density
    // fits in whole.  When the window comes out nearly as large as the whole
    // map's, the search stops early and gives the whole map's: the rest of
    // the search would cost more than the window could save.  Not narrow:
    // the whole map's window, the search only finding out whether some
    // rotation keeps a point (it stops at the first that does).
    CorrelationWindow(CroppedMap const& map, std::vector<std::array<double, 3>> const& angles, double level,
                      cGrid const& structureGrid, std::uint64_t nThread, bool narrow = true);

    // Map index of the window's point (0, 0, 0).
    std::array<std::int64_t, 3> const& getOffset() const { return mOffset; }
    std::array<unsigned int, 3> const& getCounts() const { return mCounts; }
    // Whether the filter keeps a point of the map under some rotation: a run
    // that keeps none can place nothing.
    bool keepsAnyPoint() const { return mKeepsAnyPoint; }
    // When it keeps none: the highest filter level at which some rotation
    // keeps a point; not a finite number when every turned map is 0.
    double getLargestKeepingLevel() const { return mLargestKeepingLevel; }

    // What the search found the filter keeps of the turn by rotation
    // number rotation of angles, for MapRotation::turn; nullptr when the
    // search did not look at that rotation or its angles are not these.
    MapRotation::Kept const* keptBy(std::size_t rotation, std::array<double, 3> const& angles) const;

    // Where the window starts: the position of the map grid's point
    // getOffset().
    cVector3 origin(cGrid const& mapGrid) const;
    // The correlation grids: mapWindow starts at origin(mapGrid),
    // structureWindow at structureGrid's first point; both take the window's
    // counts and their own grid's cell size.
    void layOut(cGrid const& mapGrid, cGrid const& structureGrid, cGrid& mapWindow, cGrid& structureWindow) const;

private:
    std::array<std::int64_t, 3> mOffset;
    std::array<unsigned int, 3> mCounts;
    bool mKeepsAnyPoint;
    double mLargestKeepingLevel;
    // By rotation number: what the search found of each turn, kept for the
    // scan, which then interpolates only what the filter keeps.
    std::vector<std::optional<MapRotation::Kept>> mKept;
};

#endif
