#ifndef VARNELO_PDB_CCLASSICALPARSERPDB_H
#define VARNELO_PDB_CCLASSICALPARSERPDB_H

#include <cstdio>
#include <list>
#include <map>
#include <string>

#include "Math/cVector3.h"
#include "PDB/cPDBAtom.h"
#include "PDB/cPDBSegment.h"
#include "PDB/cPeriodicTable.h"
#include "PDB/cTrajectory.h"

// Missing residues of one chain, from the REMARK 465 table, with the first
// and last residue of the chain as the atom lines show them.
struct cSequence {
    int mFirst = 1;
    int mLast = 0;
    int mOffset = 0;  // 1 - mFirst once set
    bool mFirstPresent = false;
    bool mLastPresent = false;
    std::list<int> mMissing;  // missing residue numbers in file order
};

// Reader of the first model of a PDB file, or of a PQR file when the file
// name ends in ".pqr" (any case).  A model ends at END or ENDMDL, and at a
// MODEL record that follows its atom lines: a second model whose first one
// lacks its ENDMDL (or has a TER in its place) is not read into the first.
// Two passes over the text held in memory:
//
//     cClassicalParserPDB parser;
//     int nSegments, nAtoms;
//     parser.readFile(path, nSegments, nAtoms, 1);       // counts, sizes
//     std::vector<cPDBAtom> atoms(nAtoms);
//     std::vector<cPDBSegment> segments(nSegments);
//     parser.parseFields(segments.data(), atoms.data(), false);
//     atoms.resize(parser.mNumAtoms);
//
// Waters, hydrogens and alternate locations other than blank, 'A' or a digit
// are left out while filling; every kept atom gets its mass and radius from
// the periodic table.  Fixed-column fields are read only from their own
// columns: columns past the end of a line, and a carriage return, read as
// blanks.
//
// Three faults of a file throw StructureFileError (the message starts with
// "Error: " and names the file): readFile refuses a file that cannot be
// opened, with the system's reason, and one that cannot be PDB text
// (gzip-compressed, binary, mmCIF, old Mac line ends), and the filling
// passes refuse, naming its line number, an atom line whose coordinates are
// cut, blank, not finite numbers or farther from 0 than any structure lies
// (LARGEST_COORDINATE).  Other numbers that cannot be read are 0.
class cClassicalParserPDB {
public:
    // Record codes of readPDBLine.
    enum eRecord {
        eRemark = 1,
        eAtom = 2,
        eHetatm = 3,
        eOther = 5,
        eEnd = 6,
        eEndOfText = 7,
        eTer = 10,
        eMissingResidue = 13,
        eEndmdl = 14
    };
    // Segment modes of readFile.
    enum eSegmentMode { eSplitAtTerAndChain = 0, eSplitAtTer = 1, eSplitAtEndmdl = 2 };

    int mNumAtoms;
    int mNumSegments;
    int mNumWaters;
    bool mMoreModels;  // an atom line follows the first model
    long mPosition;    // after readFile: start of the second model's first atom line
    int mFileType;     // 0 PDB, 1 PQR, 3 other names (read as PDB)
    int mMissingResidueTable;
    cPeriodicTable mPeriodicTable;
    FILE* mFile;
    long mLength;
    char* mBuffer;  // the file text, mLength bytes (plus a terminator)
    int mMode;
    std::map<unsigned, cSequence> mSequences;  // keyed by chain character
    std::string mPath;                         // the file of readFile, for messages

    // Also fills the residue tables of cPDBAtom.
    cClassicalParserPDB();
    ~cClassicalParserPDB();
    cClassicalParserPDB(cClassicalParserPDB const&) = delete;
    cClassicalParserPDB& operator=(cClassicalParserPDB const&) = delete;

    // Counting pass: loads the file and gives the number of atom lines of the
    // first model and the number of segments it yields in the given mode.  A
    // file that cannot be opened throws StructureFileError "Error: could not
    // open pdb file <path>: <reason>" (a directory, a missing file, a dangling
    // or looping link); so does a file that cannot be PDB text.
    void readFile(std::string const& path, int& nSegments, int& nAtoms, int mode);

    // Filling pass over the text of readFile: atoms has room for nAtoms
    // records, segments for nSegments.  With polymerOnly, atoms that are
    // neither amino acids nor nucleotides are left out as well.
    void parseFields(cPDBSegment* segments, cPDBAtom* atoms, bool polymerOnly);

    // Reads the positions of the model that starts at position into the last
    // frame of the trajectory (up to its mNumAtoms), with the filters of the
    // filling pass; then moves position to the next atom line and returns
    // true, or returns false at the end of the text.  The text is the one
    // loaded by readFile (the text argument is not read).  A trajectory
    // without frames reads nothing and gives false.
    bool parseFields(char const* text, cTrajectory& trajectory, long& position, bool polymerOnly);

    // The record code of the line starting at position in text of length
    // bytes; position is not moved.  Meeting the header of the
    // missing-residue table writes "Missing Residues:" on standard output.
    int readPDBLine(char* text, long& position, int length);
    // The same code, silently, and for an ATOM line its residue number, chain,
    // residue name (4 bytes) and trimmed atom name (5 bytes); for a HETATM
    // line the residue number and chain only.
    int readPDBLine(char* text, long& position, int length, int& residueSeq, char& chain,
                    char* residueName, char* atomName);

    // Fills the atom from the fixed columns of an atom line of lineLength
    // characters (newline excluded).  Element: columns 77-78 when they hold
    // a letter, else from the alignment of the atom name.  Returns false
    // when a coordinate field is cut by the end of the line, blank or not a
    // finite number (that coordinate is then 0; the other fields are read).
    bool readPDBRecordFields(char const* line, cPDBAtom* atom, int lineLength);
    // Columns 31-54 of a line that ends at a newline or a terminator; false
    // as for readPDBRecordFields.
    bool readPDBCoords(char const* line, cVector3& position);
    // A REMARK 465 line (ending at a newline or a terminator): appends its
    // residue number to the chain's missing residues.
    void readMissResRecordFields(char const* line);

    // Trim blanks at both ends of the first n characters of s in place; s
    // must hold n + 1 characters.  The first shifts once per leading blank,
    // the second moves the text once.
    static void deleteSpacesInAString(char* s, int n);
    static void deleteSpacesInAString2(char* s, int n);

private:
    // Throws StructureFileError for the atom line at position, of length
    // characters, whose coordinates could not be read.
    [[noreturn]] void refuseAtomLine(long position, int length) const;
    int classifyLine(char const* text, long position, int length, bool announceMissing);
    // code (of the line at position) as the passes take it: eEndmdl for a
    // MODEL record once the model has had atom lines (atomLinesMet).
    int endingAtModel(int code, long position, bool atomLinesMet) const;
    // Length of the line at position (up to the newline) and start of the next.
    void lineBounds(long position, int& length, long& next) const;
    void readElement(char const* line, int lineLength, cPDBAtom* atom) const;
    void setChainStart(char chain, int residueSeq);
    void setChainEnd(char chain, int residueSeq);
    // The filters of the filling pass; counts in mNumWaters the water atoms
    // other than hydrogens that it leaves out.
    bool isLeftOut(cPDBAtom const& atom, bool polymerOnly);
};

#endif
