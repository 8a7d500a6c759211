#ifndef VARNELO_PDB_PDBWRITERS_H
#define VARNELO_PDB_PDBWRITERS_H

#include <armadillo>
#include <cstdio>

#include "IO/cResultFile.h"
#include "Math/cMatrix33.h"
#include "Math/cVector3.h"
#include "PDB/cPDBAtom.h"

// Writers of ATOM lines (cPDBAtom::toFile).  With a null `file` a writer
// makes `path` hold exactly the lines, whole or not at all (IO/cResultFile:
// an existing file is replaced only once the new one is complete); with an
// open `file` it appends the lines and leaves it open (path then only names
// it in messages); with a result file `out` it makes the lines its whole
// content and finishes it, leaving its commit to the caller.  With n <= 0 nothing is written (a created file stays
// empty).  The atoms are never changed.  A writer returns false after a line
// "Error: could not write pdb file <path>: <cause>" on standard error when
// the file cannot be written (the system's cause) or a number of some line
// does not fit its columns (that line's atom and field; then nothing is
// written); also, with nothing written, when a displacement column holds
// fewer than 3n values.

// One ATOM line; false when the write fails.
bool writeLinePDB(FILE* file, cPDBAtom* atom);

// Atom i at its position p.
bool writePDB(char const* path, cPDBAtom const* atoms, int n, FILE* file);

// Atom i at its position p, into out.
bool writePDB(cResultFile& out, cPDBAtom const* atoms, int n);

// Atom i at p + (d[3i], d[3i+1], d[3i+2]).
bool writePDB(char const* path, cPDBAtom const* atoms, int n, arma::Col<double> const& d,
              FILE* file);

// Atom i at R1 R2 (p - c) + R1 (t1 + t2 + d_i) + c.
bool writePDB(char const* path, cPDBAtom const* atoms, int n, cVector3 const& t1,
              cVector3 const& t2, cMatrix33 const& R1, cMatrix33 const& R2,
              arma::Col<double> const& d, cVector3 const& c, FILE* file);

#endif
