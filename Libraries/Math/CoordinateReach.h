#ifndef VARNELO_MATH_COORDINATEREACH_H
#define VARNELO_MATH_COORDINATEREACH_H

// No map or structure lies farther from 0 than this along any axis
// (angstrom).  Farther coordinates come from a broken header or a broken
// atom line (a start index near 2^31, a coordinate of 1e30), fit no
// coordinate column downstream, and would size grids that no machine holds.
constexpr double LARGEST_COORDINATE = 1.0e6;

#endif
