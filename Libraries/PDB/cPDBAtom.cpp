#include "PDB/cPDBAtom.h"

#include <cstring>

std::map<std::string, PDBResType::eResType> cPDBAtom::mResType;
std::map<std::string, char> cPDBAtom::resCode;
std::map<std::string, int> cPDBAtom::mResName;
std::map<std::string, int> cPDBAtom::mName;
std::map<std::string, int> cPDBAtom::mNameTerm;

cPDBAtom::cPDBAtom(cPDBAtom* other) {
    *this = *other;
    mType = -1;
    mSpareFloat1 = 0.0f;
}

cPDBAtom* cPDBAtom::derived() { return this; }

bool cPDBAtom::isAMINO() const { return mResidueType >= 1 && mResidueType <= 22; }

bool cPDBAtom::isNucleic() const { return mResidueType == PDBResType::eNucleotide; }

bool cPDBAtom::isCA() const { return std::strcmp(mAtomName, "CA") == 0 && isAMINO(); }

bool cPDBAtom::isBackbone() const {
    if (std::strcmp(mAtomName, "CA") == 0) return isAMINO();
    if (std::strcmp(mAtomName, "C") == 0 || std::strcmp(mAtomName, "N") == 0 ||
        std::strcmp(mAtomName, "O") == 0)
        return true;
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

char cPDBAtom::getResCode() const {
    auto it = resCode.find(mResidueName);
    return it == resCode.end() ? 'x' : it->second;
}

int cPDBAtom::findResType(char const* name) {
    static char const* const kWhite = " \t\n\v\f\r";
    std::string s(name);
    const std::size_t first = s.find_first_not_of(kWhite);
    if (first == std::string::npos) return PDBResType::eUnknown;
    const std::size_t last = s.find_last_not_of(kWhite);
    auto it = mResType.find(s.substr(first, last - first + 1));
    return it == mResType.end() ? PDBResType::eUnknown : it->second;
}

namespace {
// A one-character field written in its single column: an unset field is a
// blank rather than a terminator in the middle of the line.
char columnChar(char const* field) { return field[0] != '\0' ? field[0] : ' '; }
}  // namespace

int cPDBAtom::toFile(FILE* file) {
    // Names of four characters start in column 13; shorter ones in column 14.
    char const* nameFormat = std::strlen(mAtomName) == 4 ? "%-4s" : " %-3s";
    char name[6];
    std::snprintf(name, sizeof(name), nameFormat, mAtomName);
    return std::fprintf(
        file, "ATOM  %5d %s%c%3s %c%4d%c   %8.3f%8.3f%8.3f%6.2f%6.2f      %-4s%2s\n", mSerial, name,
        columnChar(mAltLoc), mResidueName, columnChar(mChainId), mResidueSeq,
        columnChar(mInsertionCode), mPosition.x, mPosition.y, mPosition.z,
        static_cast<double>(mOccupancy), static_cast<double>(mTempFactor), mSegmentId, mElement);
}

std::ostream& operator<<(std::ostream& out, cPDBAtom* atom) {
    if (atom->mChainId[0] == '\0' || atom->mChainId[0] == ' ') {
        atom->mChainId[0] = ' ';
        atom->mChainId[1] = '\0';
    }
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

void cPDBAtom::initResCodes() {
    static const std::pair<char const*, char> kRows[] = {
        {"ALA", 'A'}, {"ARG", 'R'}, {"ASN", 'N'}, {"ASP", 'D'}, {"CYS", 'C'}, {"GLN", 'Q'},
        {"GLU", 'E'}, {"GLY", 'G'}, {"HIS", 'H'}, {"HSE", 'H'}, {"ILE", 'I'}, {"LEU", 'L'},
        {"LYS", 'K'}, {"MET", 'M'}, {"PHE", 'F'}, {"PRO", 'P'}, {"SER", 'S'}, {"SEC", 'U'},
        {"THR", 'T'}, {"TRP", 'W'}, {"TYR", 'Y'}, {"VAL", 'V'}};
    for (auto const& row : kRows) resCode[row.first] = row.second;
}
