#include "PDB/AtomLineFormat.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// A text of length characters, right-justified in width columns.
bool rightJustified(char* out, char const* text, int length, int width) {
    if (length > width) return false;
    std::memset(out, ' ', static_cast<std::size_t>(width - length));
    std::memcpy(out + width - length, text, static_cast<std::size_t>(length));
    return true;
}

// A terminated field of at most width characters, padded with blanks on the
// side given.
void stringColumns(char* out, char const* field, std::size_t capacity, int width, bool leftJustify) {
    const std::size_t length = strnlen(field, capacity < static_cast<std::size_t>(width) ? capacity : width);
    const std::size_t pad = static_cast<std::size_t>(width) - length;
    std::memset(out, ' ', static_cast<std::size_t>(width));
    std::memcpy(out + (leftJustify ? 0 : pad), field, length);
}

// A one-character field in its single column: an unset field is a blank
// rather than a terminator in the middle of the line.
char columnChar(char const* field) { return field[0] != '\0' ? field[0] : ' '; }

// A numeric field of the line: its columns (1-based) and its form.
struct NumberField {
    char const* name;
    int first, last, decimals;
};
constexpr NumberField kSerial = {"serial number", 7, 11, -1};
constexpr NumberField kResidueNumber = {"residue number", 23, 26, -1};
constexpr NumberField kCoordinates[3] = {
    {"x coordinate", 31, 38, 3}, {"y coordinate", 39, 46, 3}, {"z coordinate", 47, 54, 3}};
constexpr NumberField kOccupancy = {"occupancy", 55, 60, 2};
constexpr NumberField kTemperatureFactor = {"temperature factor", 61, 66, 2};

// Writes value into its columns of line; false when it does not fit them.
inline bool formatField(NumberField const& field, double value, char* line) {
    char* out = line + field.first - 1;
    const int width = field.last - field.first + 1;
    if (field.decimals < 0) return formatIntegerColumns(out, static_cast<long long>(value), width);
    return formatFixedColumns(out, value, width, field.decimals);
}

std::string overflow(NumberField const& field, double value) {
    char line[ATOM_LINE_LENGTH];
    if (formatField(field, value, line)) return std::string();
    char text[400];
    if (!std::isfinite(value))
        std::snprintf(text, sizeof(text), "%s %f is not a finite number", field.name, value);
    else
        std::snprintf(text, sizeof(text), "%s %.*f does not fit columns %d-%d of a PDB ATOM line", field.name,
                      field.decimals < 0 ? 0 : field.decimals, value, field.first, field.last);
    return text;
}

}  // namespace

bool formatFixedColumns(char* out, double value, int width, int decimals) {
    static const std::uint64_t kScale[] = {1, 10, 100, 1000};
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    const bool negative = (bits >> 63) != 0;
    const int exponentField = static_cast<int>((bits >> 52) & 0x7ff);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    if (exponentField == 0x7ff) return false;
    // value = +-mantissa * 2^exponent exactly.
    const std::uint64_t mantissa = exponentField == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
    const int exponent = (exponentField == 0 ? 1 : exponentField) - 1075;
    // From 2^52 on the value needs more than the widest field here.
    if (exponent >= 0) return false;

    // Below 2^53 * 2^10, the scaled mantissa is exact in 64 bits; the
    // rounding looks at the bits shifted out, as printf does with the
    // exact binary value.
    const std::uint64_t scaled = mantissa * kScale[decimals];
    const int shift = -exponent;
    std::uint64_t rounded = 0;
    if (shift < 64) {
        rounded = scaled >> shift;
        const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        if (rest > half || (rest == half && (rounded & 1) != 0)) ++rounded;
    }  // else scaled < 2^63 <= half a unit: the value rounds to 0.

    // The text is built from its last character back.
    char text[32];
    char* first = text + sizeof(text);
    for (int d = 0; d < decimals; ++d) {
        *--first = static_cast<char>('0' + rounded % 10);
        rounded /= 10;
    }
    if (decimals > 0) *--first = '.';
    do {
        *--first = static_cast<char>('0' + rounded % 10);
        rounded /= 10;
    } while (rounded != 0);
    if (negative) *--first = '-';
    return rightJustified(out, first, static_cast<int>(text + sizeof(text) - first), width);
}

bool formatIntegerColumns(char* out, long long value, int width) {
    std::uint64_t magnitude =
        value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    char text[24];
    char* first = text + sizeof(text);
    do {
        *--first = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--first = '-';
    return rightJustified(out, first, static_cast<int>(text + sizeof(text) - first), width);
}

bool formatAtomLine(cPDBAtom const& atom, cVector3 const& position, char* out) {
    char* p = out;
    std::memcpy(p, "ATOM  ", 6);
    p += 6;
    if (!formatField(kSerial, atom.mSerial, out)) return false;
    p = out + kSerial.last;
    *p++ = ' ';
    const bool fullName = strnlen(atom.mAtomName, sizeof(atom.mAtomName)) >= 4;
    if (!fullName) *p++ = ' ';
    stringColumns(p, atom.mAtomName, sizeof(atom.mAtomName), fullName ? 4 : 3, true);
    p += fullName ? 4 : 3;
    *p++ = columnChar(atom.mAltLoc);
    stringColumns(p, atom.mResidueName, sizeof(atom.mResidueName), 3, false);
    p += 3;
    *p++ = ' ';
    *p++ = columnChar(atom.mChainId);
    if (!formatField(kResidueNumber, atom.mResidueSeq, out)) return false;
    p = out + kResidueNumber.last;
    *p++ = columnChar(atom.mInsertionCode);
    std::memcpy(p, "   ", 3);
    p += 3;
    if (!formatAtomLineCoordinates(position, out)) return false;
    p = out + kCoordinates[2].last;
    if (!formatField(kOccupancy, atom.mOccupancy, out)) return false;
    p = out + kOccupancy.last;
    if (!formatField(kTemperatureFactor, atom.mTempFactor, out)) return false;
    p = out + kTemperatureFactor.last;
    std::memcpy(p, "      ", 6);
    p += 6;
    stringColumns(p, atom.mSegmentId, sizeof(atom.mSegmentId), 4, true);
    p += 4;
    stringColumns(p, atom.mElement, sizeof(atom.mElement), 2, false);
    p += 2;
    *p = '\n';
    return true;
}

bool formatAtomLineCoordinates(cVector3 const& position, char* line) {
    return formatField(kCoordinates[0], position.x, line) && formatField(kCoordinates[1], position.y, line) &&
           formatField(kCoordinates[2], position.z, line);
}

std::string atomLineOverflow(cPDBAtom const& atom, cVector3 const& position) {
    std::string why = overflow(kSerial, atom.mSerial);
    if (why.empty()) why = overflow(kResidueNumber, atom.mResidueSeq);
    const double xyz[3] = {position.x, position.y, position.z};
    for (int c = 0; c < 3 && why.empty(); ++c) why = overflow(kCoordinates[c], xyz[c]);
    if (why.empty()) why = overflow(kOccupancy, atom.mOccupancy);
    if (why.empty()) why = overflow(kTemperatureFactor, atom.mTempFactor);
    return why;
}
