#ifndef VARNELO_MATH_QCPROTCOORDINATES_H
#define VARNELO_MATH_QCPROTCOORDINATES_H

#include <array>
#include <list>
#include <vector>

class cPDBAtom;

// The superposition routines of QCProt hold a coordinate set as three
// arrays of equal length: coords[0] the x values, coords[1] the y values,
// coords[2] the z values.  These helpers allocate such sets and move points
// or atom positions in and out of them.  None checks the indices: every
// listed index must be a place in the points or atoms, and the set must have
// room for one element per listed index.

// Three new arrays of n doubles behind a new array of three pointers; free
// it with delete_qcprotAtoms.
double** new_qcprotAtoms(unsigned long n);
// Deletes each of the three arrays that is not null, then the pointer
// array; a null set is ignored.
void delete_qcprotAtoms(double** coords);

// Element k of the set := the k-th listed point (or atom position).
void std2qcprot(std::vector<std::array<double, 3>> const& points, std::list<int> const& indices,
                double** coords);
void std2qcprot(std::vector<cPDBAtom> const& atoms, std::list<int> const& indices,
                double** coords);
// The k-th listed point (or atom position) := element k of the set.
void qcprot2std(double const* const* coords, std::list<int> const& indices,
                std::vector<std::array<double, 3>>& points);
void qcprot2std(double const* const* coords, std::list<int> const& indices,
                std::vector<cPDBAtom>& atoms);

#endif
