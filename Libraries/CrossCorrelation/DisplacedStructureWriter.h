#ifndef VARNELO_CROSSCORRELATION_DISPLACEDSTRUCTUREWRITER_H
#define VARNELO_CROSSCORRELATION_DISPLACEDSTRUCTUREWRITER_H

#include <armadillo>
#include <cstdio>

#include "Math/cMatrix33.h"
#include "Math/cVector3.h"
#include "PDB/cPDBAtom.h"

// Writes the n atoms as ATOM lines, atom k (position p) at
//   R (p - c + a) + R (b + d_k + w x (p - c)) + c + e,
// d_k = (d[3k], d[3k+1], d[3k+2]): a placement found off the grid, with its
// rotation increments w applied to first order about the rotation centre c.
// With a null `file` the file at `path` is created (truncated), written and
// closed; an open `file` is appended to and left open.  A file that cannot
// be created is reported on standard error and nothing is written; a line
// that cannot be written (a number beyond its columns, a failed write) is
// reported on standard error and ends the writing.  d needs
// at least 3n values and w at least 3: a shorter one raises Armadillo's index
// error before the first atom that needs a missing value, after the lines of
// the atoms before it.  The atoms are not changed.
void writePDB(char const* path, cPDBAtom const* atoms, int n, cVector3 const& a, cVector3 const& b,
              cMatrix33 const& R, arma::Col<double> const& w, arma::Col<double> const& d, cVector3 const& c,
              cVector3 const& e, FILE* file);

#endif
