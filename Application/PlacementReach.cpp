/*
 * Finds the two farthest distances by trying the box's corners against p0 and each atom against
 * the centroid, and passes the off-grid bound through unchanged.
 */
#include "Application/PlacementReach.h"

#include <algorithm>
#include <cmath>

#include "Math/GeometryHelpers.h"

PlacementReach placementReach(const cBBox& scanBox, const cVector3& p0,
                              const std::vector<std::array<double, 3>>& positions, double offGrid) {
    PlacementReach reach{0.0, 0.0, offGrid};
    for (int corner = 0; corner < 8; ++corner) {
        // Each bit of corner picks max or min for one axis: corner 5 (binary 101) takes max x, min
        // y and max z.
        const cVector3 c((corner & 1 ? scanBox.mMax : scanBox.mMin).x, (corner & 2 ? scanBox.mMax : scanBox.mMin).y,
                         (corner & 4 ? scanBox.mMax : scanBox.mMin).z);
        reach.centre = std::max(reach.centre, std::sqrt((c - p0) | (c - p0)));
    }
    const cVector3 centroid = getCenter(positions);
    for (const std::array<double, 3>& p : positions) {
        const cVector3 d = cVector3(p[0], p[1], p[2]) - centroid;
        reach.structure = std::max(reach.structure, std::sqrt(d | d));
    }
    return reach;
}
