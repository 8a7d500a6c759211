#ifndef VARNELO_APPLICATION_PLACEMENTREACH_H
#define VARNELO_APPLICATION_PLACEMENTREACH_H

#include <array>
#include <vector>

#include "Math/cBBox.h"
#include "Math/cVector3.h"

// How far from the point p0 that the solution files turn the structure about
// the atoms of a written placement can lie, known before the search.  A
// solution moves the structure's centroid c to c + tau, on the box of the
// grid that the scan correlates on (the wrap-around of the correlation is
// undone so that it lands there), and turns it about p0:
//
//     x'_a = p0 + R (c + tau - p0) + R (x_a - c) + R d_a,
//
// d_a being what the off-grid steps add.  So no atom lies farther from p0,
// along any axis, than the sum of the three parts below.
struct PlacementReach {
    double centre;     // the corner of the scan's box farthest from p0
    double structure;  // the atom farthest from the centroid
    double offGrid;    // the bound of the off-grid steps
    double total() const { return centre + structure + offGrid; }
};

PlacementReach placementReach(const cBBox& scanBox, const cVector3& p0,
                              const std::vector<std::array<double, 3>>& positions, double offGrid);

#endif
