/*
 * Classifies atoms by residue and atom name, gives them a type number and writes them as ATOM
 * lines. The lookups read static maps shared by all atoms: initMaps and initResCodes fill the
 * residue maps, and one of the initAtomTypes functions fills the typing maps. These must run
 * first, since an empty map makes each lookup report its "not found" result. isAMINO and isNucleic
 * read the stored mResidueType instead, while isWater looks the name up again.
 */
#include "PDB/cPDBAtom.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "PDB/AtomLineFormat.h"

std::map<std::string, PDBResType::eResType> cPDBAtom::mResType;
std::map<std::string, char> cPDBAtom::resCode;
std::map<std::string, int> cPDBAtom::mResName;
std::map<std::string, int> cPDBAtom::mName;
std::map<std::string, int> cPDBAtom::mNameTerm;

cPDBAtom::cPDBAtom(cPDBAtom* other) {
    *this = *other;
    // The assignment has just overwritten the initial values of these two fields, so they are
    // reset after it.
    mType = -1;
    mSpareFloat1 = 0.0f;
}

cPDBAtom* cPDBAtom::derived() { return this; }

// The range includes MSE (21) and ACE (22), so both count as amino acids; water, nucleotides and
// ions (24 to 26) do not.
bool cPDBAtom::isAMINO() const { return mResidueType >= 1 && mResidueType <= 22; }

bool cPDBAtom::isNucleic() const { return mResidueType == PDBResType::eNucleotide; }

bool cPDBAtom::isCA() const { return std::strcmp(mAtomName, "CA") == 0 && isAMINO(); }

// Only CA depends on the residue, to keep a calcium ion out. The other names match in any residue,
// so an atom named O in water counts as backbone too.
bool cPDBAtom::isBackbone() const {
    if (std::strcmp(mAtomName, "CA") == 0) return isAMINO();
    if (std::strcmp(mAtomName, "C") == 0 || std::strcmp(mAtomName, "N") == 0 ||
        std::strcmp(mAtomName, "O") == 0)
        return true;
    // The prefix test accepts OT1 and OT2 alike.
    if (std::strncmp(mAtomName, "OT", 2) == 0) return true;
    return std::strcmp(mAtomName, "HN") == 0 || std::strcmp(mAtomName, "HA") == 0 ||
           std::strcmp(mAtomName, "H") == 0;
}

bool cPDBAtom::isSidechain() const { return !isBackbone(); }

bool cPDBAtom::isHydrogen() const {
    return std::strcmp(mElement, "H") == 0 || std::strcmp(mElement, "D") == 0;
}

bool cPDBAtom::isWater() const {
    auto it = mResType.find(mResidueName);
    return it != mResType.end() && it->second == PDBResType::eWater;
}

bool cPDBAtom::isWaterOxygen() const { return isWater() && mElement[0] == 'O'; }

// Uses find because operator[] would insert an entry for each unknown name.
char cPDBAtom::getResCode() const {
    auto it = resCode.find(mResidueName);
    return it == resCode.end() ? 'x' : it->second;
}

// For " DA" first is 1 and last is 2, so the key is the two characters "DA" and the result is
// eNucleotide. A blank or empty name returns early, before the substring is computed from npos.
int cPDBAtom::findResType(char const* name) {
    static char const* const kWhite = " \t\n\v\f\r";
    std::string s(name);
    const std::size_t first = s.find_first_not_of(kWhite);
    if (first == std::string::npos) return PDBResType::eUnknown;
    const std::size_t last = s.find_last_not_of(kWhite);
    auto it = mResType.find(s.substr(first, last - first + 1));
    return it == mResType.end() ? PDBResType::eUnknown : it->second;
}

// The whole line is formatted before anything is written, so a number too wide for its field
// leaves the file untouched.
int cPDBAtom::toFile(FILE* file) {
    char line[ATOM_LINE_LENGTH];
    if (!formatAtomLine(*this, mPosition, line)) {
        errno = ERANGE;
        return -1;
    }
    return std::fwrite(line, 1, ATOM_LINE_LENGTH, file) == ATOM_LINE_LENGTH ? static_cast<int>(ATOM_LINE_LENGTH)
                                                                             : -1;
}

std::ostream& operator<<(std::ostream& out, cPDBAtom* atom) {
    if (atom->mChainId[0] == '\0' || atom->mChainId[0] == ' ') {
        // An empty string printed with %s takes no column, which would move every later field one
        // place left. The blank stays in the atom after printing.
        atom->mChainId[0] = ' ';
        atom->mChainId[1] = '\0';
    }
    // A four-character name fills columns 13-16. A shorter one starts in column 14 and is padded
    // to column 16, so the fields after it stay in place.
    char const* format =
        std::strlen(atom->mAtomName) == 4
            ? "ATOM  %5d %-4s%s%3s %s%4d%1s   %8.3f%8.3f%8.3f%6.2f%6.2f      %4s   %-2s"
            : "ATOM  %5d  %-3s%s%3s %s%4d%1s   %8.3f%8.3f%8.3f%6.2f%6.2f      %4s   %-2s";
    char line[100];
    std::snprintf(line, sizeof(line), format, atom->mSerial, atom->mAtomName, atom->mAltLoc,
                  atom->mResidueName, atom->mChainId, atom->mResidueSeq, atom->mInsertionCode,
                  atom->mPosition.x, atom->mPosition.y, atom->mPosition.z,
                  static_cast<double>(atom->mOccupancy), static_cast<double>(atom->mTempFactor),
                  atom->mSegmentId, atom->mElement);
    return out << line;
}

// Several names share one type, such as HSE and HIS. The keys are residue names, so "CA" here is
// the ion and not the alpha carbon. mResidueName holds at most three characters, so longer keys
// such as "TIP3P" can match only a name passed to findResType.
void cPDBAtom::initMaps() {
    static const std::pair<char const*, PDBResType::eResType> kRows[] = {
        {"ALA", PDBResType::eALA},       {"ARG", PDBResType::eARG},
        {"ASN", PDBResType::eASN},       {"ASP", PDBResType::eASP},
        {"CYS", PDBResType::eCYS},       {"GLU", PDBResType::eGLU},
        {"GLN", PDBResType::eGLN},       {"GLY", PDBResType::eGLY},
        {"HIS", PDBResType::eHIS},       {"HSE", PDBResType::eHIS},
        {"ILE", PDBResType::eILE},       {"LEU", PDBResType::eLEU},
        {"LYS", PDBResType::eLYS},       {"MET", PDBResType::eMET},
        {"PHE", PDBResType::ePHE},       {"PRO", PDBResType::ePRO},
        {"SER", PDBResType::eSER},       {"THR", PDBResType::eTHR},
        {"TRP", PDBResType::eTRP},       {"TYR", PDBResType::eTYR},
        {"VAL", PDBResType::eVAL},       {"MSE", PDBResType::eMSE},
        {"ACE", PDBResType::eACE},       {"CA", PDBResType::eIon},
        {"NA", PDBResType::eIon},        {"CL", PDBResType::eIon},
        {"K", PDBResType::eIon},         {"MG", PDBResType::eIon},
        {"ZN", PDBResType::eIon},        {"HOH", PDBResType::eWater},
        {"WAT", PDBResType::eWater},     {"TIP", PDBResType::eWater},
        {"TIP3", PDBResType::eWater},    {"TIP4", PDBResType::eWater},
        {"TIP3P", PDBResType::eWater},   {"TIP4P", PDBResType::eWater},
        {"SOL", PDBResType::eWater},     {"DA", PDBResType::eNucleotide},
        {"DC", PDBResType::eNucleotide}, {"DG", PDBResType::eNucleotide},
        {"DT", PDBResType::eNucleotide}, {"G", PDBResType::eNucleotide},
        {"C", PDBResType::eNucleotide},  {"A", PDBResType::eNucleotide},
        {"U", PDBResType::eNucleotide}};
    for (auto const& row : kRows) mResType[row.first] = row.second;
}

// The rows differ from those of initMaps: SEC has a code but no residue type, while MSE and ACE
// have a type but no code, so getResCode gives 'x' for them.
void cPDBAtom::initResCodes() {
    static const std::pair<char const*, char> kRows[] = {
        {"ALA", 'A'}, {"ARG", 'R'}, {"ASN", 'N'}, {"ASP", 'D'}, {"CYS", 'C'}, {"GLN", 'Q'},
        {"GLU", 'E'}, {"GLY", 'G'}, {"HIS", 'H'}, {"HSE", 'H'}, {"ILE", 'I'}, {"LEU", 'L'},
        {"LYS", 'K'}, {"MET", 'M'}, {"PHE", 'F'}, {"PRO", 'P'}, {"SER", 'S'}, {"SEC", 'U'},
        {"THR", 'T'}, {"TRP", 'W'}, {"TYR", 'Y'}, {"VAL", 'V'}};
    for (auto const& row : kRows) resCode[row.first] = row.second;
}

namespace {
// One type and every key that a scheme gives it.
struct TypedKeys {
    int type;
    // The list does not own its strings' array, which lasts only for the full expression that
    // creates it; rows must not be kept after assignTypes returns.
    std::initializer_list<char const*> keys;
};

void assignTypes(std::map<std::string, int>& table, std::initializer_list<TypedKeys> rows) {
    for (TypedKeys const& row : rows)
        for (char const* key : row.keys) table[key] = row.type;
}

// Both schemes give water oxygen type 0, under the residue names a structure
// may use for water.
void assignWaterOxygen(std::map<std::string, int>& table) {
    // Each key is residue name plus atom name: "HOHO" is atom O of HOH, and "TIPOH2" is atom OH2
    // of TIP.
    assignTypes(table, {{0, {"HOHO", "WATO", "TIPO", "SOLO", "H2OO", "TIPOH2"}}});
}
}  // namespace

// This scheme has no row for GLYCA, so a glycine CA gets 7 from the backbone maps. If
// initAtomTypesVersion2 ran earlier, its GLYCA row remains and gives 18 instead.
void cPDBAtom::initAtomTypesITScore() {
    assignWaterOxygen(mResName);
    assignTypes(
        mResName,
        {{1, {"ARGCZ"}},
         {2, {"ASPCG", "GLUCD"}},
         {3, {"ACEC"}},
         {4, {"ASNCG", "GLNCD"}},
         {5, {"HISCD2", "HISCE1", "HISCG",  "PHECD1", "PHECD2", "PHECE1", "PHECE2", "PHECG",
              "PHECZ",  "TRPCD1", "TRPCD2", "TRPCE2", "TRPCE3", "TRPCG",  "TRPCH2", "TRPCZ2",
              "TRPCZ3", "TYRCD1", "TYRCD2", "TYRCE1", "TYRCE2", "TYRCG",  "TYRCZ"}},
         {6, {"ALACB",  "ARGCB",  "ARGCG",  "ASNCB",  "ASPCB",  "GLNCB",  "GLNCG",
              "GLUCB",  "GLUCG",  "HISCB",  "ILECB",  "ILECD1", "ILECG1", "ILECG2",
              "LEUCB",  "LEUCD1", "LEUCD2", "LEUCG",  "LYSCB",  "LYSCD",  "LYSCG",
              "METCB",  "MSECB",  "PHECB",  "PROCB",  "PROCG",  "SERCB",  "THRCG2",
              "TRPCB",  "TYRCB",  "VALCB",  "VALCG1", "VALCG2", "ACECH3"}},
         {8, {"ARGCD", "CYSCB", "LYSCE", "METCE", "MSECE", "METCG", "MSECG", "PROCD", "THRCB"}},
         {10, {"ASNND2", "GLNNE2"}},
         {11, {"HISND1", "HISNE2", "TRPNE1"}},
         {12, {"ARGNH1", "ARGNH2"}},
         {13, {"ARGNE"}},
         {14, {"LYSNZ"}},
         {15, {"ACEO"}},
         {16, {"ASNOD1", "GLNOE1"}},
         {17, {"SEROG", "THROG1", "TYROH"}},
         {18, {"ASPOD1", "ASPOD2", "GLUOE1", "GLUOE2"}},
         {19, {"CYSSG"}},
         {20, {"METSD", "MSESE"}}});
    assignTypes(mName, {{3, {"C"}}, {7, {"CA"}}, {9, {"N"}}, {15, {"O"}}});
    // At a terminus, C and the oxygens share types 2 and 18 with the ASP and GLU carboxyl groups,
    // and N shares 10 with ASN ND2 and GLN NE2. CA has the same type in both maps.
    assignTypes(mNameTerm,
                {{2, {"C"}}, {7, {"CA"}}, {10, {"N"}}, {18, {"O", "OXT", "OT2"}}});
}

// Splits groups that the other scheme joins: its type 5 for ring carbons becomes 8 for HIS, 9 for
// PHE, 10 for TRP and 11 for TYR. GLYCA has its own row, which setType finds before the backbone
// maps, so glycine CA is 18 and not 17.
void cPDBAtom::initAtomTypesVersion2() {
    assignWaterOxygen(mResName);
    assignTypes(
        mResName,
        {{1, {"ARGCZ"}},
         {2, {"ASPCG"}},
         {3, {"GLUCD"}},
         {4, {"ACECH3"}},
         {5, {"ACEC"}},
         {6, {"ASNCG"}},
         {7, {"GLNCD"}},
         {8, {"HISCD2", "HISCE1", "HISCG"}},
         {9, {"PHECD1", "PHECD2", "PHECE1", "PHECE2", "PHECG", "PHECZ"}},
         {10, {"TRPCD1", "TRPCD2", "TRPCE2", "TRPCE3", "TRPCG", "TRPCH2", "TRPCZ2", "TRPCZ3"}},
         {11, {"TYRCD1", "TYRCD2", "TYRCE1", "TYRCE2", "TYRCG", "TYRCZ"}},
         {12, {"ALACB", "ARGCB", "ASNCB", "ASPCB", "GLNCB", "GLUCB", "HISCB", "ILECB", "LEUCB",
               "LYSCB", "METCB", "MSECB", "PHECB", "SERCB", "TRPCB", "TYRCB", "VALCB"}},
         {13, {"ARGCG", "GLNCG", "GLUCG", "ILECG1", "ILECG2", "LEUCG", "LYSCG", "THRCG2",
               "VALCG1", "VALCG2"}},
         {14, {"ILECD1", "LEUCD1", "LEUCD2", "LYSCD"}},
         {15, {"PROCB", "PROCG"}},
         {16, {"PROCD"}},
         {18, {"GLYCA"}},
         {19, {"CYSCB", "THRCB"}},
         {20, {"METCG", "MSECG"}},
         {21, {"ARGCD"}},
         {22, {"LYSCE", "METCE", "MSECE"}},
         {24, {"ASNND2"}},
         {25, {"GLNNE2"}},
         {27, {"HISND1", "HISNE2"}},
         {28, {"TRPNE1"}},
         {29, {"ARGNH1", "ARGNH2"}},
         {30, {"ARGNE"}},
         {31, {"LYSNZ"}},
         {32, {"ACEO"}},
         {33, {"ASNOD1"}},
         {34, {"GLNOE1"}},
         {35, {"SEROG", "THROG1"}},
         {36, {"TYROH"}},
         {37, {"ASPOD1", "ASPOD2"}},
         {38, {"GLUOE1", "GLUOE2"}},
         {40, {"CYSSG"}},
         {41, {"METSD", "MSESE"}}});
    assignTypes(mName, {{5, {"C"}}, {17, {"CA"}}, {23, {"N"}}, {32, {"O"}}});
    assignTypes(mNameTerm,
                {{4, {"C"}}, {17, {"CA"}}, {26, {"N"}}, {39, {"O", "OXT", "OT2"}}});
}

// With the ITScore maps, "ARG" and "CZ" form "ARGCZ" and give 1. "ALA" and "N" have no joint row,
// so N gives 9 inside a chain, 10 at a terminus, or -1 when useBackboneNames is false. Names must
// come without padding, because blanks would become part of the key.
void cPDBAtom::setType(const char* residueName, const char* atomName, bool isTerminal,
                       bool useBackboneNames) {
    auto residueRow = mResName.find(std::string(residueName) + atomName);
    if (residueRow != mResName.end()) {
        mType = residueRow->second;
        return;
    }
    // Clears the type from any earlier call, so a failed lookup cannot leave it behind.
    mType = -1;
    if (!useBackboneNames) return;
    std::map<std::string, int> const& backbone = isTerminal ? mNameTerm : mName;
    auto backboneRow = backbone.find(atomName);
    if (backboneRow != backbone.end()) mType = backboneRow->second;
}
