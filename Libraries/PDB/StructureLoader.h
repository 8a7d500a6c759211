#ifndef VARNELO_PDB_STRUCTURELOADER_H
#define VARNELO_PDB_STRUCTURELOADER_H

#include <vector>

#include "PDB/cPDBAtom.h"

// Reads the first model of a PDB (or PQR) file into atoms without waters,
// hydrogens and alternate locations other than blank, 'A' or a digit, their
// masses (mMass widened to double) and their residue-block indices (see
// loadAtomId2CalphaId); segments split at TER records.  Returns whether every
// residue has a C-alpha atom.  A file that cannot be opened ends the program
// with status 1 after a line starting "Error: " on standard output.  A file
// that is no PDB or PQR text, that holds no atom line, whose atom lines have
// coordinates that cannot be read, or that leaves no atom after filtering
// throws StructureFileError (cClassicalParserPDB).
bool loadFromPDB(char const* path, std::vector<cPDBAtom>& atoms, std::vector<double>& masses,
                 std::vector<int>& atomId2CalphaId);

// Residue-block index of every atom.  A residue is the atoms that share
// segment index, chain, residue number and insertion code.  Residues with a
// C-alpha atom get 0 to K-1 in the order of their first C-alpha atom; the
// others follow, K, K+1, ..., in the order they are first met, so the
// indices are dense.  Returns true when every residue has a C-alpha atom.
bool loadAtomId2CalphaId(std::vector<cPDBAtom> const& atoms, std::vector<int>& atomId2CalphaId);

// The same over atom pointers, but it stops at the first atom whose residue
// has no C-alpha atom: that entry is -1, later entries keep their values, and
// the result is false.
bool loadAtomId2CalphaId(std::vector<cPDBAtom const*> const& atoms,
                         std::vector<int>& atomId2CalphaId);

#endif
