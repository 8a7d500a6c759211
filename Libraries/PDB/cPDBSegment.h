#ifndef VARNELO_PDB_CPDBSEGMENT_H
#define VARNELO_PDB_CPDBSEGMENT_H

#include <map>

// One segment of a loaded structure: a run of atom lines between segment
// breaks (TER, chain changes or ENDMDL, depending on the reader's mode).
// Residue numbers count every atom line, kept or not.
class cPDBSegment {
public:
    int mFirstAtom = 0;     // index of its first kept atom in the atom array
    int mNumAtoms = 0;      // kept atoms in it
    int mFirstResidue = 0;  // residue number of its first atom line
    int mLastResidue = 0;   // residue number of its last atom line
    // Residue number to one-letter code; the first kept atom of a residue
    // number decides its code.
    std::map<int, char> mResidueCodes;

    // One line "number code" per residue, in increasing residue number, on
    // standard output.
    void print() const;
};

#endif
