/*
 * Reads PDB and PQR text by fixed columns and turns its atom lines into atom records, segments and
 * trajectory frames. readFile comes first: it loads the whole file into mBuffer, refuses content
 * that cannot be such text, and counts the atom lines and segments of the first model so that the
 * caller can size its arrays. One parseFields then walks the same buffer with the same line codes
 * and split mode, filters the atoms and fills those arrays. The other reads one model per call
 * into the last frame of a trajectory. Unreadable coordinates end either parse with an exception.
 */
#include "PDB/cClassicalParserPDB.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "IO/InputFile.h"
#include "Math/CoordinateReach.h"
#include "PDB/StructureFileError.h"

namespace {

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isLetter(char c) { return isUpper(c) || isLower(c); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char toUpper(char c) { return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
char toLower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// Character of the 1-based column of a line of `length` characters.  Columns
// past the end read as blanks, and so do a carriage return (part of the line
// in CRLF files) and a stray NUL, which would otherwise end up inside a
// field that is written back into a fixed column.
char columnAt(char const* line, int length, int column) {
    if (column > length) return ' ';
    const char c = line[column - 1];
    return (c == '\r' || c == '\0') ? ' ' : c;
}

// Columns first..last into out (last - first + 2 bytes), terminated.  Each
// field is converted from its own copy, so numbers that touch ("62.269-123.283")
// are read column by column.
void copyColumns(char const* line, int length, int first, int last, char* out) {
    int n = 0;
    for (int column = first; column <= last; ++column) out[n++] = columnAt(line, length, column);
    out[n] = '\0';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Leading blanks, an optional sign, then digits up to the first other
// character; no digit gives 0.
int readInt(char const* line, int length, int first, int last) {
    // Holds 15 columns and the terminator, so no caller may ask for a wider field.
    char field[16];
    copyColumns(line, length, first, last, field);
    char const* p = field;
    while (isBlank(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    long long value = 0;
    while (isDigit(*p) && value < INT_MAX) value = value * 10 + (*p++ - '0');
    // The loop stops once value reaches INT_MAX, so the long long cannot overflow, and long digit
    // runs clamp to INT_MAX or -INT_MAX.
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(negative ? -value : value);
}

// End of the longest prefix of p of the form [sign] digits [. digits]
// [exponent], or p itself when that prefix holds no digit.
char* numberEnd(char* p) {
    char* q = p;
    if (*q == '+' || *q == '-') ++q;
    int digits = 0;
    while (isDigit(*q)) ++q, ++digits;
    if (*q == '.') {
        ++q;
        while (isDigit(*q)) ++q, ++digits;
    }
    // Digits on both sides of the point count together, so "5." and ".5" are numbers while "." and
    // "-." are not.
    if (digits == 0) return p;
    // An exponent needs a digit: "2.5e3" is taken whole, but "2.5e+" ends after the 5.
    if (*q == 'e' || *q == 'E') {
        char* r = q + 1;
        if (*r == '+' || *r == '-') ++r;
        if (isDigit(*r)) {
            while (isDigit(*r)) ++r;
            q = r;
        }
    }
    return q;
}

// Leading blanks, then the longest prefix that is a number (numberEnd);
// anything else (including "nan" and "inf") gives 0.
double readReal(char const* line, int length, int first, int last) {
    char field[16];
    copyColumns(line, length, first, last, field);
    char* p = field;
    while (isBlank(*p)) ++p;
    // Cutting the copy at numberEnd holds strtod to this grammar. On its own it would also accept
    // "inf", "nan" and hexadecimal; here "0x1A" reads as 0.
    char* q = numberEnd(p);
    if (q == p) return 0.0;
    *q = '\0';
    return std::strtod(p, nullptr);
}

// Rounds to single precision and back, so a coordinate keeps only what a float can hold.
double toSingle(double v) { return static_cast<double>(static_cast<float>(v)); }

// Length of a line that ends at a newline or a terminator.
int terminatedLineLength(char const* line) {
    int n = 0;
    while (line[n] != '\0' && line[n] != '\n' && n < INT_MAX) ++n;
    return n;
}

// The length of a line without the carriage return of a CRLF line end,
// which is no column: a line cut inside z must not pass for complete.
int withoutCarriageReturn(char const* line, int length) {
    return length > 0 && line[length - 1] == '\r' ? length - 1 : length;
}

// How a coordinate field reads.
enum class eCoordinate { eNumber, eCut, eBlank, eNotANumber, eBeyondReach };

const int kCoordinateColumns[3] = {31, 39, 47};  // first column of x, y, z; 8 columns each

// A coordinate field holds, between blanks, one number (numberEnd), finite
// in single precision and no farther from 0 than any structure lies.
// Anything else ("abc", "nan", "inf", "1.5x", a number that spills over from
// the field before, "1e30") would place the atom at a made-up position, so it
// is told apart rather than read as 0.
eCoordinate readCoordinate(char const* line, int length, int axis, double& value) {
    value = 0.0;
    length = withoutCarriageReturn(line, length);
    const int first = kCoordinateColumns[axis], last = first + 7;
    // A cut field is refused even if its remaining digits would read as a number: z spans columns
    // 47 to 54, so a line of 53 characters is cut.
    if (length < last) return eCoordinate::eCut;
    char field[9];
    copyColumns(line, length, first, last, field);
    char* p = field;
    while (isBlank(*p)) ++p;
    if (*p == '\0') return eCoordinate::eBlank;
    char* end = numberEnd(p);
    if (end == p) return eCoordinate::eNotANumber;
    // Only blanks may follow the number, so "1 2" is refused like "1.5x": the 2 is left over.
    char* q = end;
    while (isBlank(*q)) ++q;
    if (*q != '\0') return eCoordinate::eNotANumber;
    *end = '\0';
    const double single = toSingle(std::strtod(p, nullptr));
    if (!std::isfinite(single)) return eCoordinate::eNotANumber;
    if (std::fabs(single) > LARGEST_COORDINATE) return eCoordinate::eBeyondReach;
    value = single;
    return eCoordinate::eNumber;
}

// x, y, z of an atom line; false when a field is not a number (that
// coordinate is then 0).
bool readCoords(char const* line, int length, cVector3& position) {
    double* coordinates[3] = {&position.x, &position.y, &position.z};
    // readCoordinate stands to the left of && below, so all three axes are read and set even after
    // one has failed.
    bool all = true;
    for (int axis = 0; axis < 3; ++axis)
        all = readCoordinate(line, length, axis, *coordinates[axis]) == eCoordinate::eNumber && all;
    return all;
}

// What is wrong with the first coordinate field of an atom line that is
// not a number.
std::string coordinateFault(char const* line, int length) {
    // Repeats the test of readCoords axis by axis, so the message names the field that made the
    // line fail, such as "y coordinate (columns 39-46)" for axis 1. The result is empty when all
    // three are numbers.
    for (int axis = 0; axis < 3; ++axis) {
        double value;
        const eCoordinate read = readCoordinate(line, length, axis, value);
        if (read == eCoordinate::eNumber) continue;
        const int first = kCoordinateColumns[axis];
        const std::string field = std::string(1, "xyz"[axis]) + " coordinate (columns " + std::to_string(first) +
                                  "-" + std::to_string(first + 7) + ")";
        if (read == eCoordinate::eCut)
            return "the line ends at column " + std::to_string(withoutCarriageReturn(line, length)) +
                   ", before the end of the " + field;
        if (read == eCoordinate::eBlank) return "the " + field + " is blank";
        char text[9];
        copyColumns(line, length, first, first + 7, text);
        if (read == eCoordinate::eBeyondReach)
            return "the " + field + " \"" + text + "\" lies more than " +
                   std::to_string(static_cast<long>(LARGEST_COORDINATE)) + " A from 0, farther than any structure";
        return "the " + field + " \"" + text + "\" is not a finite number";
    }
    return "";
}

const char kMissingResidueHeader[] = "REMARK 465   M RES C SSSEQI";

// What a file holds that cannot be PDB or PQR text, or "" when it may be.
std::string nonPdbContent(char const* text, long length) {
    // Tested before the NUL search, because compressed data usually holds NUL bytes too and would
    // get the less helpful message.
    if (length >= 2 && static_cast<unsigned char>(text[0]) == 0x1f && static_cast<unsigned char>(text[1]) == 0x8b)
        return "is gzip-compressed (decompress it first)";
    if (std::memchr(text, '\0', static_cast<std::size_t>(length)))
        return "holds binary data (NUL bytes), not text";
    // An mmCIF file begins, after blank and comment lines, with its data block.
    long p = 0;
    while (p < length) {
        if (isBlank(text[p])) {
            ++p;
        } else if (text[p] == '#') {
            while (p < length && text[p] != '\n') ++p;
        } else {
            break;
        }
    }
    if (length - p >= 5 && std::memcmp(text + p, "data_", 5) == 0)
        return "looks like an mmCIF file (it begins with \"data_\")";
    char const* cr = static_cast<char const*>(std::memchr(text, '\r', static_cast<std::size_t>(length)));
    // A carriage return as the very last character does not count, so a single line ended that way
    // still passes.
    if (cr && cr + 1 < text + length && !std::memchr(text, '\n', static_cast<std::size_t>(length)))
        return "has old Mac line ends (carriage returns, no newline), so all its records read as one line";
    return "";
}

}  // namespace

cClassicalParserPDB::cClassicalParserPDB()
    : mNumAtoms(0),
      mNumSegments(0),
      mNumWaters(0),
      mMoreModels(false),
      mPosition(0),
      mFileType(0),
      mMissingResidueTable(0),
      mFile(nullptr),
      mLength(0),
      mBuffer(nullptr),
      mMode(0) {
    cPDBAtom::initMaps();
    cPDBAtom::initResCodes();
}

cClassicalParserPDB::~cClassicalParserPDB() {
    if (mFile) std::fclose(mFile);
    delete[] mBuffer;
    mSequences.clear();
}

// Gives the length of the line at position without its newline, and where the next line starts.
// When the last line has no newline, next is mLength, where classifyLine reports eEndOfText, so
// loops over lines end. The int casts hold because readFile refuses larger files.
void cClassicalParserPDB::lineBounds(long position, int& length, long& next) const {
    char const* start = mBuffer + position;
    const long remaining = mLength - position;
    char const* newline =
        remaining > 0 ? static_cast<char const*>(std::memchr(start, '\n', remaining)) : nullptr;
    if (newline) {
        length = static_cast<int>(newline - start);
        next = position + length + 1;
    } else {
        length = remaining > 0 ? static_cast<int>(remaining) : 0;
        next = mLength;
    }
}

int cClassicalParserPDB::classifyLine(char const* text, long position, int length,
                                      bool announceMissing) {
    const long remaining = length - position;
    // Counts to the end of the whole text, not of the line. A closing "END" with its newline has
    // four characters and so gives eEndOfText rather than eEnd; the reading loops stop on either.
    if (position < 0 || remaining < 6) return eEndOfText;
    char const* p = text + position;
    if (std::memcmp(p, "ATOM ", 5) == 0) return eAtom;
    if (std::memcmp(p, "HETATM", 6) == 0) return eHetatm;
    if (std::memcmp(p, "TER", 3) == 0) return eTer;
    // Must come before the test for END, which is a prefix of it.
    if (std::memcmp(p, "ENDMDL", 6) == 0) return eEndmdl;
    if (std::memcmp(p, "END", 3) == 0) return eEnd;
    if (std::memcmp(p, "REMARK", 6) != 0) return eOther;
    const long headerLength = sizeof(kMissingResidueHeader) - 1;
    // The table header switches mMissingResidueTable on, and only then do REMARK 465 lines count
    // as residues; the prose above the table stays plain remarks. readFile switches it off again
    // for a new file.
    if (remaining >= headerLength && std::memcmp(p, kMissingResidueHeader, headerLength) == 0) {
        mMissingResidueTable = 1;
        if (announceMissing) std::printf("Missing Residues:\n");
        return eRemark;
    }
    if (mMissingResidueTable && remaining >= 10 && std::memcmp(p, "REMARK 465", 10) == 0)
        return eMissingResidue;
    return eRemark;
}

// Ends a model in files without ENDMDL: once atom lines have been met, the next MODEL record acts
// as eEndmdl. A MODEL record ahead of the atoms keeps its code. The test of p[5] keeps out longer
// words that begin with MODEL.
int cClassicalParserPDB::endingAtModel(int code, long position, bool atomLinesMet) const {
    if (code != eOther || !atomLinesMet) return code;
    // An eOther line holds at least six characters.
    char const* p = mBuffer + position;
    const bool model = std::memcmp(p, "MODEL", 5) == 0 && (p[5] == ' ' || p[5] == '\r' || p[5] == '\n');
    return model ? eEndmdl : code;
}

int cClassicalParserPDB::readPDBLine(char* text, long& position, int length) {
    return classifyLine(text, position, length, true);
}

int cClassicalParserPDB::readPDBLine(char* text, long& position, int length, int& residueSeq,
                                     char& chain, char* residueName, char* atomName) {
    const int code = classifyLine(text, position, length, false);
    if (code != eAtom && code != eHetatm) return code;
    char const* line = text + position;
    // length covers the whole text, so this line's own end must be found first; otherwise a short
    // line would take its columns from the next one.
    char const* newline = static_cast<char const*>(std::memchr(line, '\n', length - position));
    const int lineLength =
        newline ? static_cast<int>(newline - line) : static_cast<int>(length - position);
    residueSeq = readInt(line, lineLength, 23, 26);
    chain = columnAt(line, lineLength, 22);
    // A HETATM line leaves both name buffers untouched.
    if (code == eAtom) {
        copyColumns(line, lineLength, 18, 20, residueName);
        copyColumns(line, lineLength, 13, 16, atomName);
        deleteSpacesInAString2(atomName, 4);
    }
    return code;
}

// Trims blanks in place; s needs n + 1 bytes. The last loop shifts text and terminator left one
// byte at a time: " CA " loses its trailing blank first and is "CA" after one shift. An all-blank
// field is already empty before that loop.
void cClassicalParserPDB::deleteSpacesInAString(char* s, int n) {
    int end = n;
    while (end > 0 && s[end - 1] == ' ') --end;
    s[end] = '\0';
    while (s[0] == ' ') std::memmove(s, s + 1, static_cast<std::size_t>(end--));
}

// Gives the same result as deleteSpacesInAString, but finds both ends first and moves the text
// once.
void cClassicalParserPDB::deleteSpacesInAString2(char* s, int n) {
    int end = n;
    while (end > 0 && s[end - 1] == ' ') --end;
    int start = 0;
    while (start < end && s[start] == ' ') ++start;
    std::memmove(s, s + start, static_cast<std::size_t>(end - start));
    s[end - start] = '\0';
}

void cClassicalParserPDB::readElement(char const* line, int lineLength, cPDBAtom* atom) const {
    char* element = atom->mElement;
    element[0] = element[1] = element[2] = '\0';
    if (lineLength >= 77) {
        const char c77 = toUpper(columnAt(line, lineLength, 77));
        const char c78 = columnAt(line, lineLength, 78);
        // Symbols are right-justified in columns 77-78: "CL" gives "Cl", while " C" has a blank in
        // 77 and is taken from 78 below. With both blank, the atom name decides.
        if (isUpper(c77)) {
            element[0] = c77;
            if (isLetter(c78)) element[1] = toLower(c78);
            return;
        }
        if (isLetter(c78)) {
            element[0] = toUpper(c78);
            return;
        }
    }
    // No element columns: the atom name's alignment tells.  One-letter
    // elements start in column 14 (column 13 blank, or a digit in old
    // hydrogen names such as "1HB "); two-letter elements fill columns 13-14
    // ("CA  " is calcium, " CA " a C-alpha).  Four-character hydrogen names
    // also start in column 13 ("HG11", "HE21") and are hydrogens, not Hg or He.
    const char c13 = columnAt(line, lineLength, 13);
    const char c14 = columnAt(line, lineLength, 14);
    if (c13 == ' ' || isDigit(c13)) {
        if (isLetter(c14)) {
            element[0] = toUpper(c14);
            return;
        }
    } else if (isLetter(c13)) {
        const bool fourCharacterHydrogen = toUpper(c13) == 'H' &&
                                           columnAt(line, lineLength, 15) != ' ' &&
                                           columnAt(line, lineLength, 16) != ' ' && c14 != ' ';
        if (isLetter(c14) && !fourCharacterHydrogen) {
            const char symbol[3] = {toUpper(c13), toLower(c14), '\0'};
            // A pair that the periodic table lacks is not taken as a symbol; the first letter
            // alone then counts.
            if (mPeriodicTable.mTable.count(cPeriodicTable::elementKey(symbol))) {
                element[0] = symbol[0];
                element[1] = symbol[1];
                return;
            }
        }
        element[0] = toUpper(c13);
        return;
    }
    // Last resort, so mAtomName must be filled before this call. A name without a letter leaves
    // mElement empty.
    for (char const* p = atom->mAtomName; *p; ++p) {
        if (isLetter(*p)) {
            element[0] = toUpper(*p);
            return;
        }
    }
}

// Only the coordinates decide the result. The remaining fields are filled even when it is false,
// and read as 0 or blank where the line is short.
bool cClassicalParserPDB::readPDBRecordFields(char const* line, cPDBAtom* atom, int lineLength) {
    atom->mSerial = readInt(line, lineLength, 7, 11);
    copyColumns(line, lineLength, 13, 16, atom->mAtomName);
    deleteSpacesInAString2(atom->mAtomName, 4);
    copyColumns(line, lineLength, 17, 17, atom->mAltLoc);
    copyColumns(line, lineLength, 18, 20, atom->mResidueName);
    copyColumns(line, lineLength, 22, 22, atom->mChainId);
    atom->mResidueSeq = readInt(line, lineLength, 23, 26);
    copyColumns(line, lineLength, 27, 27, atom->mInsertionCode);
    const bool coordinatesRead = readCoords(line, lineLength, atom->mPosition);

    // Records are reused, both the slot of a left-out atom and the single atom of the trajectory
    // reader, so a short line must not keep values from an earlier one.
    atom->mOccupancy = atom->mTempFactor = atom->mCharge = atom->mPqrRadius = 0.0f;
    if (lineLength >= 55) {
        const float first = static_cast<float>(readReal(line, lineLength, 55, 60));
        const float second = static_cast<float>(readReal(line, lineLength, 61, 66));
        // The columns are the same for both kinds of file; only a .pqr file has charge and radius
        // in them.
        if (mFileType == 1) {
            atom->mCharge = first;
            atom->mPqrRadius = second;
        } else {
            atom->mOccupancy = first;
            atom->mTempFactor = second;
        }
    }
    if (lineLength >= 73) {
        copyColumns(line, lineLength, 73, 76, atom->mSegmentId);
        deleteSpacesInAString2(atom->mSegmentId, 4);
    } else {
        atom->mSegmentId[0] = '\0';
    }
    readElement(line, lineLength, atom);
    return coordinatesRead;
}

void cClassicalParserPDB::refuseAtomLine(long position, int length) const {
    const long lineNumber = 1 + std::count(mBuffer, mBuffer + position, '\n');
    throw StructureFileError("Error: line " + std::to_string(lineNumber) + " of structure file " + mPath + ": " +
                             coordinateFault(mBuffer + position, length));
}

bool cClassicalParserPDB::readPDBCoords(char const* line, cVector3& position) {
    return readCoords(line, terminatedLineLength(line), position);
}

// The columns follow the table header: in "REMARK 465   M RES C SSSEQI" the C stands in column 20
// and the number in 22 to 26. The insertion code in column 27 is not kept.
void cClassicalParserPDB::readMissResRecordFields(char const* line) {
    const int length = terminatedLineLength(line);
    // A plain char may be negative, which would make a wrong index; setChainStart and setChainEnd
    // convert the same way to reach the same entry.
    const unsigned chain = static_cast<unsigned char>(columnAt(line, length, 20));
    mSequences[chain].mMissing.push_back(readInt(line, length, 22, 26));
}

// Takes the smaller of the first atom's residue and the first missing one, so the missing residues
// must be listed in ascending order and read before the atoms. With 1 and 2 missing and atoms from
// 3 on, mFirst is 1, not present. mOffset maps mFirst to 1: mFirst = 5 gives -4, and 5 - 4 = 1.
void cClassicalParserPDB::setChainStart(char chain, int residueSeq) {
    cSequence& s = mSequences[static_cast<unsigned char>(chain)];
    if (s.mMissing.empty() || s.mMissing.front() > residueSeq) {
        s.mFirst = residueSeq;
        s.mFirstPresent = true;
    } else {
        s.mFirst = s.mMissing.front();
        s.mFirstPresent = false;
    }
    s.mOffset = 1 - s.mFirst;
}

// Mirror of setChainStart with the last missing residue: atoms up to 120 and 121, 122 missing give
// mLast = 122, not present.
void cClassicalParserPDB::setChainEnd(char chain, int residueSeq) {
    cSequence& s = mSequences[static_cast<unsigned char>(chain)];
    if (s.mMissing.empty() || s.mMissing.back() < residueSeq) {
        s.mLast = residueSeq;
        s.mLastPresent = true;
    } else {
        s.mLast = s.mMissing.back();
        s.mLastPresent = false;
    }
}

// nAtoms counts the ATOM and HETATM lines of the first model, including those parseFields leaves
// out, so an array of that size is large enough. Throws StructureFileError when the file cannot be
// opened, is too large or is no PDB or PQR text.
void cClassicalParserPDB::readFile(std::string const& path, int& nSegments, int& nAtoms, int mode) {
    mMode = mode;
    mPosition = 0;
    const std::size_t dot = path.find_last_of('.');
    mFileType = 3;
    if (dot != std::string::npos) {
        std::string extension = path.substr(dot + 1);
        for (char& c : extension) c = toLower(c);
        if (extension == "pdb")
            mFileType = 0;
        else if (extension == "pqr")
            mFileType = 1;
    }

    if (mFile) std::fclose(mFile);
    // Cleared at once, so that a throw below does not leave the destructor a handle that is
    // already closed.
    mFile = nullptr;
    const auto refuseOpening = [&path](const std::string& problem) {
        throw StructureFileError("Error: could not open pdb file " + path + ": " + problem);
    };
    // A directory opens on Linux but has no text to read.
    const std::string problem = inputFileProblem(path);
    if (!problem.empty()) refuseOpening(problem);
    mFile = std::fopen(path.c_str(), "rb");
    struct stat status {};
    if (!mFile || fstat(fileno(mFile), &status) != 0) refuseOpening(std::strerror(errno));
    // Line lengths and offsets are handed around as int.
    if (status.st_size > INT_MAX - 1)
        throw StructureFileError("Error: pdb file " + path + " is larger than " + std::to_string(INT_MAX - 1) +
                                 " bytes");
    mLength = static_cast<long>(status.st_size);
    delete[] mBuffer;
    mBuffer = new char[mLength + 1];
    // The count actually read replaces the size from fstat, so a short read leaves no unset bytes
    // inside the text.
    mLength = static_cast<long>(std::fread(mBuffer, 1, static_cast<std::size_t>(mLength), mFile));
    // readMissResRecordFields searches for a newline or terminator and would run past the buffer
    // on a last line that has neither.
    mBuffer[mLength] = '\0';
    mPath = path;
    const std::string content = nonPdbContent(mBuffer, mLength);
    if (!content.empty())
        throw StructureFileError("Error: structure file " + path + " " + content + "; a PDB or PQR file is expected");

    nAtoms = 0;
    nSegments = 0;
    mMissingResidueTable = 0;
    bool segmentOpen = false;
    bool haveAtomLine = false;
    char previousChain = ' ';
    int latestResidueSeq = 0;
    int previousCode = 0;
    long position = 0;
    long next = 0;
    // The segment rules here must stay the same as in parseFields, which writes
    // segments[mNumSegments] without a bounds check.
    for (;;) {
        int length = 0;
        lineBounds(position, length, next);
        int residueSeq = 0;
        char chain = ' ';
        char residueName[4];
        char atomName[5];
        const int code = endingAtModel(readPDBLine(mBuffer, position, static_cast<int>(mLength), residueSeq,
                                                   chain, residueName, atomName),
                                       position, haveAtomLine);
        const bool atomLine = code == eAtom || code == eHetatm;
        if (atomLine) {
            ++nAtoms;
            if (mode == eSplitAtTerAndChain && segmentOpen && chain != previousChain) ++nSegments;
            segmentOpen = true;
        } else if ((code == eTer && segmentOpen && mode != eSplitAtEndmdl) ||
                   (code == eEndmdl && mode == eSplitAtEndmdl)) {
            ++nSegments;
            segmentOpen = false;
        } else if (code == eMissingResidue) {
            readMissResRecordFields(mBuffer + position);
        }

        // Stands before the update below, so previousChain and latestResidueSeq still describe the
        // preceding atom line.
        if (code != eAtom && previousCode == eAtom)
            setChainEnd(previousChain, code == eHetatm ? residueSeq : latestResidueSeq);
        if (atomLine) {
            if (!haveAtomLine || previousCode == eTer || chain != previousChain)
                setChainStart(chain, residueSeq);
            haveAtomLine = true;
            previousChain = chain;
            latestResidueSeq = residueSeq;
        }

        // next already points behind the ending line, which is where the search for further models
        // starts.
        if (code == eEnd || code == eEndmdl || code == eEndOfText) break;
        previousCode = code;
        position = next;
    }
    if (segmentOpen) ++nSegments;

    // Only the first model is read; note whether more follow.
    position = next;
    // END records do not stop this scan, so atom lines after an END also count as a further model.
    // mPosition is left at the first such line.
    for (;;) {
        const int code = classifyLine(mBuffer, position, static_cast<int>(mLength), false);
        if (code == eEndOfText) break;
        if (code == eAtom || code == eHetatm) {
            mMoreModels = true;
            mPosition = position;
            break;
        }
        int length = 0;
        lineBounds(position, length, next);
        position = next;
    }
}

// Call it once per atom line, because it also counts: a water adds to mNumWaters through its
// non-hydrogen atom, while its hydrogens are dropped uncounted.
bool cClassicalParserPDB::isLeftOut(cPDBAtom const& atom, bool polymerOnly) {
    if (atom.isWater()) {
        if (!atom.isHydrogen()) ++mNumWaters;
        return true;
    }
    if (atom.isHydrogen()) return true;
    // Blank and digits sort before 'A' and stay with it, while 'B' and lower-case letters go.
    // Through the unsigned casts, bytes above 127 are dropped too.
    if (static_cast<unsigned char>(atom.mAltLoc[0]) > static_cast<unsigned char>('A')) return true;
    return polymerOnly && !atom.isAMINO() && !atom.isNucleic();
}

// Second pass over the first model. atoms and segments need at least the sizes readFile reported;
// mNumAtoms and mNumSegments then tell how many entries were filled.
void cClassicalParserPDB::parseFields(cPDBSegment* segments, cPDBAtom* atoms, bool polymerOnly) {
    mNumAtoms = 0;
    mNumSegments = 0;
    mNumWaters = 0;
    bool segmentOpen = false;
    bool atomLinesMet = false;
    int segmentStart = 0;
    int segmentFirstResidue = 0;
    int lastResidue = 0;
    char previousChain = ' ';
    // A segment is the run of atoms kept since segmentStart: with 10 kept before it and 25 now,
    // mFirstAtom is 10 and mNumAtoms 15.
    auto closeSegment = [&]() {
        cPDBSegment& s = segments[mNumSegments];
        s.mFirstAtom = segmentStart;
        s.mNumAtoms = mNumAtoms - segmentStart;
        s.mFirstResidue = segmentFirstResidue;
        s.mLastResidue = lastResidue;
        ++mNumSegments;
        segmentStart = mNumAtoms;
    };

    long position = 0;
    while (mBuffer) {
        int length = 0;
        long next = 0;
        lineBounds(position, length, next);
        const int code =
            endingAtModel(classifyLine(mBuffer, position, static_cast<int>(mLength), false), position, atomLinesMet);
        if (code == eAtom || code == eHetatm) {
            atomLinesMet = true;
            // mNumAtoms moves on only for a kept atom, so the next line overwrites a left-out one
            // and kept atoms are numbered without gaps. The entry after the last kept atom may
            // hold a left-out one.
            cPDBAtom& atom = atoms[mNumAtoms];
            // Comes before the filter, so an unreadable coordinate refuses the file even on a
            // water or hydrogen line.
            if (!readPDBRecordFields(mBuffer + position, &atom, length)) refuseAtomLine(position, length);
            const char chain = atom.mChainId[0];
            if (!segmentOpen) {
                segmentFirstResidue = atom.mResidueSeq;
            } else if (mMode == eSplitAtTerAndChain && chain != previousChain) {
                // Closing first raises mNumSegments, so this atom gets the index of the new
                // segment below.
                closeSegment();
                segmentFirstResidue = atom.mResidueSeq;
            }
            atom.mResidueType = cPDBAtom::findResType(atom.mResidueName);
            auto row = mPeriodicTable.mTable.find(cPeriodicTable::elementKey(atom.mElement));
            if (row != mPeriodicTable.mTable.end()) {
                atom.mRadius = row->second.mVdwRadius;
                atom.mMass = row->second.mAtomicMass;
            } else {
                atom.mRadius = 1.0f;
                atom.mMass = 1.0f;
            }
            atom.mIndex = mNumAtoms;
            atom.mSegmentIndex = mNumSegments;
            if (!isLeftOut(atom, polymerOnly)) {
                segments[mNumSegments].mResidueCodes.emplace(atom.mResidueSeq, atom.getResCode());
                ++mNumAtoms;
            }
            // Set for left-out atoms too, as in readFile: a chain of waters alone makes a segment
            // with mNumAtoms = 0, and the residue range includes left-out atoms.
            segmentOpen = true;
            lastResidue = atom.mResidueSeq;
            previousChain = chain;
        } else if (code == eTer) {
            // A TER before any atom line, or a second one in a row, finds no open segment and adds
            // none.
            if (segmentOpen && mMode != eSplitAtEndmdl) {
                closeSegment();
                segmentOpen = false;
            }
        } else if (code == eEndmdl) {
            // In eSplitAtEndmdl mode this closes a segment even when no atom line came before,
            // matching the count in readFile.
            if (segmentOpen || mMode == eSplitAtEndmdl) closeSegment();
            break;
        } else if (code == eEnd || code == eEndOfText) {
            if (segmentOpen) closeSegment();
            break;
        }
        position = next;
    }
    // Only the handle goes; mBuffer stays, so the trajectory overload can still read models from
    // it.
    if (mFile) std::fclose(mFile);
    mFile = nullptr;
}

// Reads the model at position from mBuffer, not from the first argument. True means another model
// follows, with position at its first atom line; false can therefore also follow a fully read last
// model.
bool cClassicalParserPDB::parseFields(char const* /*text*/, cTrajectory& trajectory, long& position,
                                      bool polymerOnly) {
    mNumAtoms = 0;
    mNumWaters = 0;
    if (!mBuffer || trajectory.mFrames.empty() || !trajectory.mFrames.back()) return false;
    cVector3* frame = trajectory.mFrames.back();
    cPDBAtom atom;
    const int length = static_cast<int>(mLength);
    bool atomLinesMet = false;
    for (;;) {
        int lineLength = 0;
        long next = 0;
        lineBounds(position, lineLength, next);
        const int code = endingAtModel(readPDBLine(mBuffer, position, length), position, atomLinesMet);
        if (code == eAtom || code == eHetatm) {
            atomLinesMet = true;
            if (!readPDBRecordFields(mBuffer + position, &atom, lineLength)) refuseAtomLine(position, lineLength);
            atom.mResidueType = cPDBAtom::findResType(atom.mResidueName);
            if (!isLeftOut(atom, polymerOnly)) {
                // Atoms beyond the frame's size are counted but not stored, so a caller can
                // compare mNumAtoms with trajectory.mNumAtoms to notice a model of another size.
                if (mNumAtoms < trajectory.mNumAtoms) frame[mNumAtoms] = atom.mPosition;
                ++mNumAtoms;
            }
        }
        // The text stopped without a closing record: the atoms read so far are in the frame, and
        // no model can follow.
        if (code == eEndOfText) return false;
        position = next;
        if (code == eEnd || code == eEndmdl) break;
    }
    // Skips whatever lies between models and returns without passing the atom line it finds, so
    // the next call starts with that atom.
    for (;;) {
        const int code = readPDBLine(mBuffer, position, length);
        if (code == eAtom || code == eHetatm) return true;
        if (code == eEndOfText) return false;
        int lineLength = 0;
        long next = 0;
        lineBounds(position, lineLength, next);
        position = next;
    }
}
