/*
 * Loads the atoms and masses of a structure file and gives each atom the index of its residue's
 * block. Reading comes first and yields the counts that size the arrays, parsing fills them, and
 * the block numbering runs on the atoms that remain. Blocks are numbered by first C-alpha atom;
 * the two numbering forms differ in how they treat a residue without one.
 */
#include "PDB/StructureLoader.h"

#include <map>
#include <string>
#include <tuple>

#include "PDB/StructureFileError.h"
#include "PDB/cClassicalParserPDB.h"

namespace {

// Residue numbers repeat across chains and, with blank chain identifiers,
// across TER-separated segments; only the full key names one residue.
typedef std::tuple<int, char, int, char> tResidueKey;

tResidueKey residueKey(cPDBAtom const& atom) {
    return tResidueKey(atom.mSegmentIndex, atom.mChainId[0], atom.mResidueSeq,
                       atom.mInsertionCode[0]);
}

// Block index of every residue that has a C-alpha atom, numbered in the
// order of their first C-alpha atom.
template <typename tAccess>
std::map<tResidueKey, int> calphaResidues(std::size_t n, tAccess atomAt) {
    std::map<tResidueKey, int> blocks;
    for (std::size_t i = 0; i < n; ++i) {
        cPDBAtom const& atom = atomAt(i);
        // The map's size before insertion is the next free index, so blocks count from 0 without
        // gaps. A second C-alpha atom in the same residue, such as another location, leaves the
        // first index in place.
        if (atom.isCA()) blocks.emplace(residueKey(atom), static_cast<int>(blocks.size()));
    }
    return blocks;
}

// The start of the first line of a text, for a message.
std::string firstLine(char const* text, long length) {
    std::string line;
    for (long i = 0; i < length && line.size() < 40 && text[i] != '\n' && text[i] != '\r'; ++i) line += text[i];
    return line;
}

}  // namespace

bool loadFromPDB(char const* path, std::vector<cPDBAtom>& atoms, std::vector<double>& masses,
                 std::vector<int>& atomId2CalphaId) {
    cClassicalParserPDB parser;
    int nSegments = 0;
    int nAtoms = 0;
    parser.readFile(path, nSegments, nAtoms, cClassicalParserPDB::eSplitAtTer);
    if (nAtoms == 0)
        throw StructureFileError(std::string("Error: structure file ") + path +
                                 " holds no ATOM or HETATM record (its first line reads \"" +
                                 firstLine(parser.mBuffer, parser.mLength) + "\"); a PDB or PQR file is expected");
    atoms.resize(static_cast<std::size_t>(nAtoms));
    std::vector<cPDBSegment> segments(static_cast<std::size_t>(nSegments));
    parser.parseFields(segments.data(), atoms.data(), false);
    // Parsing may keep fewer atoms than were counted on reading; the list is cut to the parser's
    // final count before masses and blocks are derived from it.
    atoms.resize(static_cast<std::size_t>(parser.mNumAtoms));
    if (atoms.empty())
        throw StructureFileError(std::string("Error: no atom left in pdb file ") + path +
                                 " after removing waters, hydrogens and alternate locations");
    masses.resize(atoms.size());
    for (std::size_t i = 0; i < atoms.size(); ++i) masses[i] = static_cast<double>(atoms[i].mMass);
    // The result tells whether every residue has a C-alpha atom, not whether loading worked; a
    // file without usable atoms throws instead.
    return loadAtomId2CalphaId(atoms, atomId2CalphaId);
}

bool loadAtomId2CalphaId(std::vector<cPDBAtom> const& atoms, std::vector<int>& atomId2CalphaId) {
    atomId2CalphaId.resize(atoms.size());
    std::map<tResidueKey, int> blocks =
        calphaResidues(atoms.size(), [&](std::size_t i) -> cPDBAtom const& { return atoms[i]; });
    bool allHaveCalpha = true;
    for (std::size_t j = 0; j < atoms.size(); ++j) {
        // Looks up the residue and, if it is absent, appends a block after those with a C-alpha
        // atom. For residues A, B, C where only B lacks one, A gets 0, C gets 1 and B gets 2; the
        // function returns false, yet every atom has a valid index.
        auto found = blocks.emplace(residueKey(atoms[j]), static_cast<int>(blocks.size()));
        if (found.second) allHaveCalpha = false;
        atomId2CalphaId[j] = found.first->second;
    }
    return allHaveCalpha;
}

// Unlike the form above, this one adds no blocks: the first atom whose residue lacks a C-alpha
// atom gets -1 and ends the numbering. Entries after it are not assigned, so the indices are
// complete only when the result is true.
bool loadAtomId2CalphaId(std::vector<cPDBAtom const*> const& atoms,
                         std::vector<int>& atomId2CalphaId) {
    atomId2CalphaId.resize(atoms.size());
    const std::map<tResidueKey, int> blocks =
        calphaResidues(atoms.size(), [&](std::size_t i) -> cPDBAtom const& { return *atoms[i]; });
    for (std::size_t j = 0; j < atoms.size(); ++j) {
        auto found = blocks.find(residueKey(*atoms[j]));
        if (found == blocks.end()) {
            atomId2CalphaId[j] = -1;
            return false;
        }
        atomId2CalphaId[j] = found->second;
    }
    return true;
}
