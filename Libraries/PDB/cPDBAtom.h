#ifndef VARNELO_PDB_CPDBATOM_H
#define VARNELO_PDB_CPDBATOM_H

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "Math/cVector3.h"

namespace PDBResType {
// Residue classes of the residue table; the values are fixed (1 to 22 are
// the amino acids, in the order of the table, 21 MSE and 22 ACE; no residue
// maps to 23).
enum eResType : int {
    eUnknown = 0,
    eALA = 1,
    eARG = 2,
    eASN = 3,
    eASP = 4,
    eCYS = 5,
    eGLU = 6,
    eGLN = 7,
    eGLY = 8,
    eHIS = 9,
    eILE = 10,
    eLEU = 11,
    eLYS = 12,
    eMET = 13,
    ePHE = 14,
    ePRO = 15,
    eSER = 16,
    eTHR = 17,
    eTRP = 18,
    eTYR = 19,
    eVAL = 20,
    eMSE = 21,
    eACE = 22,
    eWater = 24,
    eNucleotide = 25,
    eIon = 26
};
}  // namespace PDBResType

// One atom of a structure, as read from a PDB or PQR file and as written back
// as an ATOM line.  Records are plain values stored in vectors and arrays and
// copied freely; every character field is a terminated string, the
// one-character fields holding their character and a terminator.
//
// Fields not set by whoever builds the atom are 0, empty strings or -1 for
// mType; mSpareFloat2 is 1.
class cPDBAtom {
public:
    // One neighbour pair found by the cell grid: mNeighbour was found in a
    // cell around mAtom, the atom whose surroundings were searched.
    struct cList {
        cPDBAtom* mNeighbour;
        cPDBAtom* mAtom;
        double mSquaredDistance;
    };
    typedef std::vector<cList> cNeighbourList;

    cVector3 mPosition{0.0, 0.0, 0.0};  // angstroms, single-precision values when read
    float mMass = 0.0f;                 // from the periodic table; 1 for an unknown element
    int mType = -1;                     // atom-typing type; -1 when untyped
    int mIndex = 0;                     // position in the loaded atom array
    int mSerial = 0;                    // columns 7-11
    char mAtomName[5] = "";             // columns 13-16, trimmed
    char mResidueName[4] = "";          // columns 18-20 as they stand
    int mResidueType = 0;               // PDBResType::eResType of the trimmed residue name
    char mChainId[2] = "";              // column 22
    char mSegmentId[5] = "";            // columns 73-76, trimmed
    int mSpareInt1 = 0;
    int mResidueSeq = 0;          // columns 23-26
    char mInsertionCode[2] = "";  // column 27
    char mAltLoc[2] = "";         // column 17
    char mElement[3] = "";        // "C", "Fe": upper-case, optional lower-case
    float mOccupancy = 0.0f;
    float mTempFactor = 0.0f;
    float mSpareFloat1 = 0.0f;
    float mRadius = 0.0f;  // van der Waals radius; 1 for an unknown element
    float mSpareFloat2 = 1.0f;
    int mSegmentIndex = 0;
    int mSpareInt2 = 0;
    float mCharge = 0.0f;     // PQR columns 55-60
    float mPqrRadius = 0.0f;  // PQR columns 61-66

    cPDBAtom() {}
    // Copies every field of *other except mType and mSpareFloat1, which keep
    // their initial values.
    explicit cPDBAtom(cPDBAtom* other);
    cPDBAtom(cPDBAtom const& other) = default;
    cPDBAtom& operator=(cPDBAtom const& other) = default;
    ~cPDBAtom() {}

    virtual cPDBAtom* derived();

    bool isAMINO() const;
    bool isNucleic() const;
    // Atom name CA in an amino acid (a calcium ion named CA is not).
    bool isCA() const;
    bool isBackbone() const;
    bool isSidechain() const;
    // Element H or D; Hg, He, Ho and Hf are not hydrogens.
    bool isHydrogen() const;
    // Looks up mResidueName untrimmed, so " DA" has no row here.
    bool isWater() const;
    bool isWaterOxygen() const;
    // One-letter code of the untrimmed residue name; 'x' when it has none.
    char getResCode() const;

    // Residue type of the name with white space removed at both ends; 0 for
    // a name not in the table.
    static int findResType(char const* name);

    // Writes the atom as one "ATOM  " line in the standard PDB columns (also
    // for atoms read from HETATM lines), newline included (PDB/
    // AtomLineFormat.h); returns the character count, or -1 on a write
    // error.  A line whose numbers need more columns than their fields is
    // not written (-1, errno ERANGE; atomLineOverflow tells which field).
    int toFile(FILE* file);

    static void initMaps();
    static void initResCodes();

    // Fill the typing tables with one of two schemes: types 1 to 20, or the
    // finer types 1 to 41 (water oxygen is 0 in both).  Rows are assigned,
    // never cleared, so a key that only the other scheme writes stays.
    static void initAtomTypesITScore();
    static void initAtomTypesVersion2();
    // mType from the tables: the residue name followed by the atom name
    // first, then (when useBackboneNames) the backbone name inside a chain or
    // at a terminus; -1 when no row applies.  Names are taken as passed.
    void setType(const char* residueName, const char* atomName, bool isTerminal,
                 bool useBackboneNames);

    // Residue name to residue type and to one-letter code; filled by the
    // structure reader before any atom is classified.
    static std::map<std::string, PDBResType::eResType> mResType;
    static std::map<std::string, char> resCode;
    // Atom-typing tables, empty until a typing scheme fills them: residue
    // name + atom name ("ARGCZ"), backbone names inside a chain, backbone
    // names at a terminus.
    static std::map<std::string, int> mResName;
    static std::map<std::string, int> mName;
    static std::map<std::string, int> mNameTerm;
};

// The ATOM line text, without newline, cut at 99 characters.  An empty chain
// identifier is first set to a blank.  Unlike toFile, the one-character
// fields go in as strings (an empty one takes no column), the segment
// identifier is right-justified and the element follows three blanks.
std::ostream& operator<<(std::ostream& out, cPDBAtom* atom);

#endif
