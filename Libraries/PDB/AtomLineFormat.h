#ifndef VARNELO_PDB_ATOMLINEFORMAT_H
#define VARNELO_PDB_ATOMLINEFORMAT_H

#include <cstddef>
#include <string>

#include "Math/cVector3.h"
#include "PDB/cPDBAtom.h"

// The "ATOM  " line of an atom, formatted without printf, since solution
// files hold millions of them.  The text is byte for byte that of
//     "ATOM  %5d %s%c%3s %c%4d%c   %8.3f%8.3f%8.3f%6.2f%6.2f      %-4s%2s\n"
// (serial, name, alternate location, residue name, chain, residue number,
// insertion code, x, y, z, occupancy, temperature factor, segment, element;
// a four-character name fills columns 13-16, a shorter one starts in column
// 14; an empty one-character field is a blank), with one difference: a line
// whose numbers need more columns than their fields, or whose coordinates
// are not finite, is refused rather than written with its later columns
// shifted, which every reader would take for other values.

// Length of every ATOM line, newline included.
constexpr std::size_t ATOM_LINE_LENGTH = 79;
// The coordinates that columns 31-38, 39-46 and 47-54 ("%8.3f") hold.
constexpr double LOWEST_ATOM_LINE_COORDINATE = -999.999;
constexpr double HIGHEST_ATOM_LINE_COORDINATE = 9999.999;

// Writes value right-justified in exactly width columns, as printf's
// "%<width>.<decimals>f" does (rounding the exact binary value, ties to
// even; a negative value that rounds to zero keeps its sign), for decimals
// 0 to 3 and width up to 15.  False, with nothing written, when the number
// needs more columns or is not finite.
bool formatFixedColumns(char* out, double value, int width, int decimals);
// The same for an integer and "%<width>d".
bool formatIntegerColumns(char* out, long long value, int width);

// The atom's line at position (which stands in for its mPosition) in
// out[0, ATOM_LINE_LENGTH); false when a number does not fit its columns,
// out then holding no usable line.
bool formatAtomLine(cPDBAtom const& atom, cVector3 const& position, char* out);
// Columns 31-54 of a line that formatAtomLine wrote: the coordinates of
// position, which replace those it had.  Writing the lines of many
// placements of the same atoms needs nothing else per line.  False when a
// coordinate does not fit its columns, the line then holding no usable
// coordinates.
bool formatAtomLineCoordinates(cVector3 const& position, char* line);
// Why that line is refused ("x coordinate -1064.250 does not fit columns
// 31-38 of a PDB ATOM line"); empty when it is not.
std::string atomLineOverflow(cPDBAtom const& atom, cVector3 const& position);

#endif
