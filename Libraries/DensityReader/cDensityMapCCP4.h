#ifndef VARNELO_DENSITYREADER_CDENSITYMAPCCP4_H
#define VARNELO_DENSITYREADER_CDENSITYMAPCCP4_H

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "DensityReader/cDensityMapInterface.h"
#include "IO/cResultFile.h"

// A density map read from and written to a CCP4/MRC file (mode 2, 32-bit
// floats, either byte order).  The header words of the file read are kept
// in the fields named after them, and save writes them back, except the
// statistics, which it computes from the values it writes.
//
// Loading, for a caller:
//     cDensityMapCCP4 map;
//     if (!map.load(path)) { /* message already on stderr */ return failure; }
//     std::vector<double> values = map.getValue();   // the search's view
//     map.mGrid  // counts nx, ny, nz; box from mOrigin; cell = voxel size
// load throws std::runtime_error "Error: could not open CCP4 density map
// file <path>: <reason>" when the file cannot be opened (the system's reason,
// "Is a directory" for a directory); every other problem of the
// file is a line starting "Error: " on standard error and a false result.
// After any failure the map is exactly as it was before the call.  Values
// that are not finite (the NaN of masked maps) are read as 0, no density,
// and counted in one "Warning: " line; a file longer than its header
// announces and a file without the "MAP" word are read with one "Warning: "
// line each.
//
// The map's origin (mOrigin, the min corner of mGrid) is the header origin
// plus one voxel size along each Cartesian axis.  The header origin is
// NCSTART/NRSTART/NSSTART (through MAPC/MAPR/MAPS) times the voxel size
// along the cell axes, or, when those three starts are 0 and the MRC2014
// ORIGIN words (50 to 52) are finite and not all 0, those words.
//
// Copies of a map ("edm.map", or a copy that took other values with
// loadFromValues for "density.map"): save writes header words 1 to 19 from
// the fields (MODE 2), the minimum, maximum and mean of the values it
// writes (AMIN, AMAX, AMEAN) and their RMS deviation from the mean (RMS),
// ISPG 1, NSYMBT 0, the format version 20140, the ORIGIN words taken at
// load, "MAP " at byte 208, the machine stamp of the byte order written,
// every other header byte 0, then the values at the header's NC x NR x NS
// positions in the file's axis order.  A copy read back therefore has the
// same origin and grid, and strict MRC2014 readers open it.
class cDensityMapCCP4 : public cDensityMapInterface {
public:
    // Points per column, row and section.
    std::int32_t NC, NR, NS;
    // Data type; 2 (32-bit float) is the only one read, and the one written.
    std::int32_t MODE;
    // Index of the first column, row and section.
    std::int32_t NCSTART, NRSTART, NSSTART;
    // Intervals of the unit cell along X, Y, Z.
    std::int32_t NX, NY, NZ;
    // Which Cartesian axis (1 X, 2 Y, 3 Z) runs along columns, rows, sections.
    std::int32_t MAPC, MAPR, MAPS;
    // Cell lengths (angstrom) and angles (degrees).
    float X, Y, Z;
    float ALPHA, BETA, GAMMA;
    // The MRC2014 ORIGIN words when load took them as the header origin,
    // else 0; save writes them back.
    float XORIGIN, YORIGIN, ZORIGIN;
    // {"ccp4"}.
    std::set<std::string> mExtensions;

    cDensityMapCCP4();
    cDensityMapCCP4(cDensityMapCCP4 const& other) = default;
    cDensityMapCCP4& operator=(cDensityMapCCP4 const& other) = default;
    ~cDensityMapCCP4() override;

    // Replaces the header fields, statistics (AMIN, AMAX, AMEAN), grid,
    // frame and values by those of the file.  Returns false after an
    // "Error: " line on standard error, naming the header word at fault,
    // when the file is not a usable mode-2 map: wrong mode, shorter than its
    // header announces, data 1 MiB or more beyond the header, fewer than 2
    // points along an axis, counts too large, negative NSYMBT, MAPC/MAPR/MAPS
    // not a permutation of 1, 2, 3, an interval count below 1 (a 0 becomes
    // the point count less one), cell lengths not finite and positive, cell
    // angles not strictly between 0 and 180 degrees or describing no cell, a
    // start index whose last point overflows, a map placed or stretched
    // beyond 1e6 A from 0, not enough memory.
    [[nodiscard]] bool load(std::string const& path) override;
    // load without the values in mData, which stays empty: values := the
    // file's values in the file's order (NS sections of NR rows of NC
    // values), native byte order, non-finite values as 0.  A map in a large
    // box then costs 4 bytes a point while it is read, and the caller keeps
    // what it needs (getValueBlock below; the file's values for a copy).
    [[nodiscard]] bool loadFileValues(std::string const& path, std::vector<float>& values);

    using Index = std::array<std::int64_t, 3>;
    using Counts = std::array<unsigned int, 3>;
    // From the file's values of loadFileValues, what getValue() gives at
    // the grid points offset + (a, b, c), 0 <= (a, b, c) < counts, in the
    // block's flat order.  std::length_error for values of another number
    // than the header's points, std::out_of_range for a block that leaves
    // the grid.
    std::vector<double> getValueBlock(std::vector<float> const& fileValues, Index const& offset,
                                      Counts const& counts) const;
    // The box (both ends included) of the grid points where getValue() gives
    // a value other than 0; false when there is none.
    bool findNonZeroValueBox(std::vector<float> const& fileValues, Index& low, Index& high) const;
    // Writes the map (see above); MODE becomes 2, the statistics fields are
    // left as they are.  The file is written whole or not at all
    // (IO/cResultFile): an existing file is replaced only once the new one is
    // complete.  Returns false after an "Error: " line on standard error when
    // the file cannot be written (with the system's cause, such as "No space
    // left on device") or the header does not describe the values
    // (MAPC/MAPR/MAPS not a permutation, or NC, NR, NS beyond the extents of
    // mData).
    bool save(std::string const& path) override;
    // The same into out, which it finishes, leaving its commit to the caller
    // (messages name out's path).
    bool save(cResultFile& out);
    // The same, with the values of the grid points offset + (a, b, c),
    // 0 <= (a, b, c) < counts, given in the block's flat order, and 0 at
    // every other point: a map whose values lie in a small part of a large
    // box is written without an array of the box.
    bool saveBlock(cResultFile& out, Index const& offset, Counts const& counts,
                   std::vector<double> const& blockValues);
    // The same with the values in the file's order, as loadFileValues gives
    // them: the copy of a map file as read, in a few calls.
    bool saveFileValues(cResultFile& out, std::vector<float> const& fileValues);
    std::set<std::string> const& supportedExtension() const override;
};

#endif
