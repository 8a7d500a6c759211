#include "DensityReader/cDensityMapCCP4.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "IO/InputFile.h"
#include "IO/cResultFile.h"
#include "Math/CoordinateReach.h"
#include "Math/RepeatedSum.h"

namespace {

constexpr std::int64_t kHeaderSize = 1024;
constexpr std::int64_t kMuchLarger = 1048576;

// Words of the MRC2014 header that strict readers (gemmi, mrcfile) insist
// on: the format version, the machine stamp of the byte order and the RMS
// deviation of the values from their mean.
constexpr int kVersionWord = 28;
constexpr std::int32_t kVersion = 20140;
constexpr int kMachineStampWord = 54;
constexpr int kRmsWord = 55;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr unsigned char kNativeMachineStamp[4] = {0x11, 0x11, 0x00, 0x00};
#else
constexpr unsigned char kNativeMachineStamp[4] = {0x44, 0x44, 0x00, 0x00};
#endif

// Below this, 1 - cos^2 BETA - z1^2 (the squared height of the third cell
// axis over the plane of the first two) is rounding of a flat cell, such as
// ALPHA = BETA = GAMMA = 120 degrees.
constexpr double kFlatCell = 1e-12;

char const* const kCountNames[3] = {"NC", "NR", "NS"};
char const* const kStartNames[3] = {"NCSTART", "NRSTART", "NSSTART"};
char const* const kIntervalNames[3] = {"NX", "NY", "NZ"};
char const* const kCellNames[3] = {"X", "Y", "Z"};
char const* const kAngleNames[3] = {"ALPHA", "BETA", "GAMMA"};

void reportError(std::string const& message) {
    std::cerr << message << std::endl;
}

void reportTruncated(std::int64_t fileSize, std::int64_t dataOffset) {
    std::cerr << "Error: File appears truncated and doesn't match header. " << std::endl;
    std::cerr << "filesize = " << fileSize << " dataOffset = " << dataOffset << " CCP4HDSIZE = " << kHeaderSize
              << "\n";
    std::cerr.flush();
}

// The words of a 1024-byte header, numbered from 1, in the file's byte order.
class cHeaderWords {
public:
    explicit cHeaderWords(unsigned char const* bytes) : mBytes(bytes), mSwap(false) {}
    void setSwap(bool swap) { mSwap = swap; }
    std::uint32_t raw(int word) const {
        std::uint32_t v;
        std::memcpy(&v, mBytes + 4 * (word - 1), 4);
        return mSwap ? __builtin_bswap32(v) : v;
    }
    std::int32_t integer(int word) const {
        const std::uint32_t v = raw(word);
        std::int32_t i;
        std::memcpy(&i, &v, 4);
        return i;
    }
    float real(int word) const {
        const std::uint32_t v = raw(word);
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }

private:
    unsigned char const* mBytes;
    bool mSwap;
};

void putInteger(unsigned char* header, int word, std::int32_t v) { std::memcpy(header + 4 * (word - 1), &v, 4); }
void putReal(unsigned char* header, int word, float v) { std::memcpy(header + 4 * (word - 1), &v, 4); }

// perm[a] = the file index (0 column, 1 row, 2 section) along Cartesian
// axis a; false unless (mapc, mapr, maps) is a permutation of 1, 2, 3.
bool axisPermutation(std::int32_t mapc, std::int32_t mapr, std::int32_t maps, int perm[3]) {
    const std::int32_t map[3] = {mapc, mapr, maps};
    bool seen[3] = {false, false, false};
    for (int f = 0; f < 3; ++f) {
        if (map[f] < 1 || map[f] > 3 || seen[map[f] - 1]) return false;
        seen[map[f] - 1] = true;
        perm[map[f] - 1] = f;
    }
    return true;
}

// The whitespace-delimited word that starts at byte 208, read within the
// header.
std::string mapWord(unsigned char const* header) {
    std::int64_t b = 208;
    while (b < kHeaderSize && std::isspace(header[b])) ++b;
    std::string word;
    while (b < kHeaderSize && !std::isspace(header[b])) word.push_back(static_cast<char>(header[b++]));
    return word;
}

template <typename tValue>
std::string triple(tValue a, tValue b, tValue c) {
    std::ostringstream out;
    out << a << ", " << b << ", " << c;
    return out.str();
}

// "Error: <what> <name> = <value> <problem>", naming one header word.
template <typename tValue>
std::string fieldError(char const* what, char const* name, tValue value, char const* problem) {
    std::ostringstream out;
    out << "Error: " << what << " " << name << " = " << value << " " << problem;
    return out.str();
}

bool withinReach(cVector3 const& p) {
    return std::fabs(p.x) <= LARGEST_COORDINATE && std::fabs(p.y) <= LARGEST_COORDINATE &&
           std::fabs(p.z) <= LARGEST_COORDINATE;
}

std::string beyondReach() {
    std::ostringstream out;
    out << " beyond " << LARGEST_COORDINATE << " A from 0, where no map lies";
    return out.str();
}

// Whether each of the n values is +0 to the bit; a -0 is not, as the
// header's minimum and maximum can take its sign.
bool allBitsZero(float const* values, std::size_t n) {
    std::uint32_t any = 0;
    for (std::size_t l = 0; l < n; ++l) {
        std::uint32_t bits;
        std::memcpy(&bits, values + l, sizeof bits);
        any |= bits;
    }
    return any == 0;
}

// The values of a map in the order of the file that its header describes:
// NS sections of NR rows of NC values, each rounded to single precision;
// either the file's own values, or those of a block of Cartesian points
// (0 outside it), a section at a time, so that a map in a large box is
// written without an array of its size.
class cFileRows {
public:
    using Index = cDensityMapCCP4::Index;
    using Counts = cDensityMapCCP4::Counts;

    // The sections of the file's values that hold only +0 are told once
    // here, not on every visit.
    cFileRows(std::vector<float> const& fileValues, std::int32_t const n[3])
        : mFileValues(&fileValues), mBlockValues(nullptr), mN{n[0], n[1], n[2]}, mPerm{0, 1, 2} {
        const std::size_t section = static_cast<std::size_t>(mN[0]) * static_cast<std::size_t>(mN[1]);
        mZeroSections.resize(static_cast<std::size_t>(mN[2]));
        for (std::size_t s = 0; s < mZeroSections.size(); ++s)
            mZeroSections[s] = allBitsZero(fileValues.data() + s * section, section);
    }
    cFileRows(double const* blockValues, Index const& offset, Counts const& counts, std::int32_t const n[3],
              int const perm[3])
        : mFileValues(nullptr),
          mBlockValues(blockValues),
          mOffset(offset),
          mCounts(counts),
          mN{n[0], n[1], n[2]},
          mPerm{perm[0], perm[1], perm[2]} {}

    // visit(values, count, zeros) for runs of whole rows in file order, until
    // it returns false; zeros tells a run known to be all +0 (a section that
    // misses the block, or a section of the file's values that holds
    // nothing else), which a visitor may take without its values.
    template <typename tVisit>
    void visit(tVisit visit) const {
        const std::size_t section = static_cast<std::size_t>(mN[0]) * static_cast<std::size_t>(mN[1]);
        if (mFileValues != nullptr) {
            for (std::int32_t s = 0; s < mN[2]; ++s)
                if (!visit(mFileValues->data() + s * section, section, mZeroSections[static_cast<std::size_t>(s)] != 0))
                    return;
            return;
        }
        // One section of storage; a run of sections that miss the block is
        // zeroed once.
        std::vector<float> values(section);
        bool holdsZeros = false;
        for (std::int32_t s = 0; s < mN[2]; ++s) {
            const bool missesBlock = !fillSection(s, values.data());
            if (missesBlock && !holdsZeros) std::fill(values.begin(), values.end(), 0.0f);
            holdsZeros = missesBlock;
            if (!visit(static_cast<float const*>(values.data()), section, missesBlock)) return;
        }
    }

private:
    // The Cartesian axis along file axis f.
    int axisOf(int f) const { return mPerm[0] == f ? 0 : (mPerm[1] == f ? 1 : 2); }

    // out := section s; false, out untouched, for a section that misses the
    // block and is all 0.
    bool fillSection(std::int32_t s, float* out) const {
        // Per file axis, the block's range and its step in the block's flat
        // order.
        const std::int64_t cartesianStep[3] = {static_cast<std::int64_t>(mCounts[1]) * mCounts[2], mCounts[2], 1};
        std::int64_t first[3], end[3], step[3];
        for (int f = 0; f < 3; ++f) {
            const int a = axisOf(f);
            first[f] = std::max<std::int64_t>(mOffset[a], 0);
            end[f] = std::min<std::int64_t>(mOffset[a] + mCounts[a], mN[f]);
            step[f] = cartesianStep[a];
        }
        if (s < first[2] || s >= end[2]) return false;
        std::fill(out, out + static_cast<std::size_t>(mN[0]) * static_cast<std::size_t>(mN[1]), 0.0f);
        const auto at = [&](int f, std::int64_t index) { return (index - mOffset[axisOf(f)]) * step[f]; };
        for (std::int64_t r = first[1]; r < end[1]; ++r) {
            double const* source = mBlockValues + at(2, s) + at(1, r);
            float* target = out + r * mN[0];
            for (std::int64_t c = first[0]; c < end[0]; ++c) target[c] = static_cast<float>(source[at(0, c)]);
        }
        return true;
    }

    std::vector<float> const* mFileValues;
    // Per section of the file's values: whether it holds only +0.
    std::vector<char> mZeroSections;
    double const* mBlockValues;
    Index mOffset{};
    Counts mCounts{};
    std::int32_t mN[3];
    int mPerm[3];
};

// Minimum, maximum, mean and RMS deviation from the mean of the values a
// file holds; MRC2014 readers check the header against them.  All 0 for no
// values.
struct cValueStatistics {
    float mMin = 0.0f, mMax = 0.0f, mMean = 0.0f, mRms = 0.0f;

    explicit cValueStatistics(cFileRows const& rows) {
        double min = std::numeric_limits<double>::infinity(), max = -min, sum = 0.0;
        std::int64_t count = 0;
        // Adding 0 leaves a sum that is not -0 as it is, so runs of zeros
        // only count; their squares are added as one by one, in the order of
        // the file, to keep the RMS to the last bit.
        rows.visit([&](float const* values, std::size_t n, bool zeros) {
            count += static_cast<std::int64_t>(n);
            if (zeros && n > 0) {
                min = std::min(min, 0.0);
                max = std::max(max, 0.0);
                return true;
            }
            for (std::size_t l = 0; l < n; ++l) {
                const float v = values[l];
                min = std::min(min, static_cast<double>(v));
                max = std::max(max, static_cast<double>(v));
                sum += v;
            }
            return true;
        });
        if (count == 0) return;
        const double mean = sum / static_cast<double>(count);
        double squares = 0.0;
        rows.visit([&](float const* values, std::size_t n, bool zeros) {
            if (zeros) {
                squares = addRepeatedly(squares, (0.0f - mean) * (0.0f - mean), n);
                return true;
            }
            for (std::size_t l = 0; l < n; ++l) squares += (values[l] - mean) * (values[l] - mean);
            return true;
        });
        mMin = static_cast<float>(min);
        mMax = static_cast<float>(max);
        mMean = static_cast<float>(mean);
        mRms = static_cast<float>(std::sqrt(squares / static_cast<double>(count)));
    }
};

// perm := the Cartesian axis of each file axis of the map to be saved as
// out; false, after the error is reported, when MAPC, MAPR, MAPS are no
// permutation.
bool axesToSave(cDensityMapCCP4 const& map, cResultFile const& out, int perm[3]) {
    if (axisPermutation(map.MAPC, map.MAPR, map.MAPS, perm)) return true;
    reportError("Error: could not save CCP4 density map file " + out.path() + ": MAPC, MAPR, MAPS = " +
                triple(map.MAPC, map.MAPR, map.MAPS) + " are not a permutation of 1, 2, 3");
    return false;
}

// Writes the map's header words and the values of rows into out, which it
// finishes (save describes the file).
bool writeMapFile(cDensityMapCCP4& map, cResultFile& out, cFileRows const& rows) {
    const std::string& path = out.path();
    if (!out.good()) {
        reportError("Error: could not create CCP4 density map file " + path + ": " + out.error());
        return false;
    }
    map.MODE = 2;
    const cValueStatistics statistics(rows);
    unsigned char header[kHeaderSize] = {};
    putInteger(header, 1, map.NC);
    putInteger(header, 2, map.NR);
    putInteger(header, 3, map.NS);
    putInteger(header, 4, map.MODE);
    putInteger(header, 5, map.NCSTART);
    putInteger(header, 6, map.NRSTART);
    putInteger(header, 7, map.NSSTART);
    putInteger(header, 8, map.NX);
    putInteger(header, 9, map.NY);
    putInteger(header, 10, map.NZ);
    putReal(header, 11, map.X);
    putReal(header, 12, map.Y);
    putReal(header, 13, map.Z);
    putReal(header, 14, map.ALPHA);
    putReal(header, 15, map.BETA);
    putReal(header, 16, map.GAMMA);
    putInteger(header, 17, map.MAPC);
    putInteger(header, 18, map.MAPR);
    putInteger(header, 19, map.MAPS);
    putReal(header, 20, statistics.mMin);
    putReal(header, 21, statistics.mMax);
    putReal(header, 22, statistics.mMean);
    putInteger(header, 23, 1);
    putInteger(header, 24, 0);
    putInteger(header, kVersionWord, kVersion);
    putReal(header, 50, map.XORIGIN);
    putReal(header, 51, map.YORIGIN);
    putReal(header, 52, map.ZORIGIN);
    std::memcpy(header + 208, "MAP ", 4);
    std::memcpy(header + 4 * (kMachineStampWord - 1), kNativeMachineStamp, 4);
    putReal(header, kRmsWord, statistics.mRms);
    out.write(reinterpret_cast<char const*>(header), kHeaderSize);

    // A section at a time: few calls, at the speed of the disk.
    rows.visit([&](float const* values, std::size_t n, bool) {
        out.write(reinterpret_cast<char const*>(values), n * sizeof(float));
        return out.good();
    });
    if (!out.finish()) {
        reportError("Error: could not write CCP4 density map file " + path + ": " + out.error());
        return false;
    }
    return true;
}

}  // namespace

cDensityMapCCP4::cDensityMapCCP4()
    : NC(0), NR(0), NS(0), MODE(0), NCSTART(0), NRSTART(0), NSSTART(0), NX(0), NY(0), NZ(0), MAPC(0), MAPR(0),
      MAPS(0), X(0.0f), Y(0.0f), Z(0.0f), ALPHA(0.0f), BETA(0.0f), GAMMA(0.0f), XORIGIN(0.0f), YORIGIN(0.0f),
      ZORIGIN(0.0f), mExtensions{"ccp4"} {}

cDensityMapCCP4::~cDensityMapCCP4() {}

std::set<std::string> const& cDensityMapCCP4::supportedExtension() const { return mExtensions; }

namespace {

// A map file as read: the header words (after the defaults for a 0 interval
// count and an axis order of 0), the grid and frame they give, the values.
struct cMapFile {
    std::int32_t n[3], start[3], intervals[3], axes[3];
    float cell[3], angles[3], origin[3];
    float amin, amax, amean;
    unsigned int counts[3];
    cBBox box;
    cVector3 voxel, mapOrigin, cellAxes[3];
    std::vector<float> values;
};

void adopt(cMapFile const& file, cDensityMapCCP4& map) {
    map.mGrid.mBBox = file.box;
    map.mGrid.setSize(static_cast<int>(file.counts[0]), static_cast<int>(file.counts[1]),
                      static_cast<int>(file.counts[2]));
    map.NC = file.n[0];
    map.NR = file.n[1];
    map.NS = file.n[2];
    map.MODE = 2;
    map.NCSTART = file.start[0];
    map.NRSTART = file.start[1];
    map.NSSTART = file.start[2];
    map.NX = file.intervals[0];
    map.NY = file.intervals[1];
    map.NZ = file.intervals[2];
    map.X = file.cell[0];
    map.Y = file.cell[1];
    map.Z = file.cell[2];
    map.ALPHA = file.angles[0];
    map.BETA = file.angles[1];
    map.GAMMA = file.angles[2];
    map.MAPC = file.axes[0];
    map.MAPR = file.axes[1];
    map.MAPS = file.axes[2];
    map.XORIGIN = file.origin[0];
    map.YORIGIN = file.origin[1];
    map.ZORIGIN = file.origin[2];
    map.mMinDensity = file.amin;
    map.mMaxDensity = file.amax;
    map.mMeanDensity = file.amean;
    map.mVoxelSize = file.voxel;
    map.mOrigin = file.mapOrigin;
    for (int a = 0; a < 3; ++a) map.mAxes[a] = file.cellAxes[a];
}

float swapped(float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    u = __builtin_bswap32(u);
    std::memcpy(&v, &u, 4);
    return v;
}

// The message of a map too large for the memory left.
std::string noMemoryForMap(unsigned int const counts[3], std::string const& where) {
    return "Error: not enough memory for a map of " + std::to_string(counts[0]) + " x " +
           std::to_string(counts[1]) + " x " + std::to_string(counts[2]) + " points" + where;
}

// The order of a file's values: NS sections of NR rows of NC values, the
// column, row and section axes along the Cartesian axes MAPC, MAPR, MAPS.
class cFileOrder {
public:
    using Index = cDensityMapCCP4::Index;
    using Counts = cDensityMapCCP4::Counts;

    cFileOrder(std::int32_t const axes[3], std::int32_t const n[3]) : cFileOrder(axes[0], axes[1], axes[2], n[0], n[1], n[2]) {}
    cFileOrder(std::int32_t mapc, std::int32_t mapr, std::int32_t maps, std::int32_t nc, std::int32_t nr,
               std::int32_t ns)
        : mN{nc, nr, ns} {
        if (!axisPermutation(mapc, mapr, maps, mPerm))
            throw std::logic_error("cDensityMapCCP4: MAPC, MAPR, MAPS = " + triple(mapc, mapr, maps) +
                                   " are not a permutation of 1, 2, 3");
    }

    void checkValues(std::vector<float> const& values) const {
        if (static_cast<double>(values.size()) != static_cast<double>(mN[0]) * mN[1] * mN[2])
            throw std::length_error("cDensityMapCCP4: " + std::to_string(values.size()) +
                                    " file values for a map of " + triple(mN[0], mN[1], mN[2]) + " points");
    }

    // out (the block's flat order) := the values at the Cartesian points
    // offset + (a, b, c), 0 <= (a, b, c) < counts; with kept, 0 at the points
    // that it does not keep along some axis.
    void toCartesian(std::vector<float> const& values, Index const& offset, Counts const& counts,
                     std::array<std::vector<char>, 3> const* kept, double* out) const {
        // The file's points of the block, a row of the file at a time; a
        // step along file axis f moves the block's flat index by step[f].
        std::int64_t first[3], end[3], step[3];
        const std::int64_t cartesianStep[3] = {static_cast<std::int64_t>(counts[1]) * counts[2], counts[2], 1};
        for (int a = 0; a < 3; ++a) {
            first[mPerm[a]] = offset[a];
            end[mPerm[a]] = offset[a] + counts[a];
            step[mPerm[a]] = cartesianStep[a];
        }
        const auto keptAt = [&](int f, std::int64_t index) {
            return kept == nullptr || (*kept)[axisOf(f)][static_cast<std::size_t>(index)] != 0;
        };
        const std::int64_t nc = mN[0], nr = mN[1];
        for (std::int64_t sec = first[2]; sec < end[2]; ++sec)
            for (std::int64_t row = first[1]; row < end[1]; ++row) {
                float const* in = values.data() + (sec * nr + row) * nc;
                double* target = out + (sec - first[2]) * step[2] + (row - first[1]) * step[1];
                const bool rowKept = keptAt(2, sec) && keptAt(1, row);
                for (std::int64_t col = first[0]; col < end[0]; ++col, target += step[0])
                    *target = rowKept && keptAt(0, col) ? static_cast<double>(in[col]) : 0.0;
            }
    }

    // The Cartesian box of the points whose value is not 0 and that kept
    // keeps along every axis; false when there is none.
    bool findNonZeroBox(std::vector<float> const& values, std::array<std::vector<char>, 3> const& kept, Index& low,
                        Index& high) const {
        std::int64_t lowFile[3] = {mN[0], mN[1], mN[2]}, highFile[3] = {-1, -1, -1};
        std::vector<char> const& keptColumns = kept[axisOf(0)];
        for (std::int64_t sec = 0; sec < mN[2]; ++sec) {
            if (!kept[axisOf(2)][static_cast<std::size_t>(sec)]) continue;
            for (std::int64_t row = 0; row < mN[1]; ++row) {
                if (!kept[axisOf(1)][static_cast<std::size_t>(row)]) continue;
                float const* in = values.data() + (sec * mN[1] + row) * mN[0];
                // Most rows of a map in a large box are 0: a pass that
                // vectorises tells them before the kept columns are looked at.
                bool nonZero = false;
                for (std::int64_t c = 0; c < mN[0]; ++c) nonZero |= in[c] != 0.0f;
                if (!nonZero) continue;
                std::int64_t first = 0, last = mN[0] - 1;
                while (first <= last && !(in[first] != 0.0f && keptColumns[static_cast<std::size_t>(first)])) ++first;
                if (first > last) continue;
                while (!(in[last] != 0.0f && keptColumns[static_cast<std::size_t>(last)])) --last;
                lowFile[0] = std::min(lowFile[0], first);
                highFile[0] = std::max(highFile[0], last);
                lowFile[1] = std::min(lowFile[1], row);
                highFile[1] = std::max(highFile[1], row);
                lowFile[2] = std::min(lowFile[2], sec);
                highFile[2] = std::max(highFile[2], sec);
            }
        }
        for (int a = 0; a < 3; ++a) {
            low[a] = lowFile[mPerm[a]];
            high[a] = highFile[mPerm[a]];
        }
        return highFile[0] >= 0;
    }

private:
    // The Cartesian axis along file axis f.
    int axisOf(int f) const { return mPerm[0] == f ? 0 : (mPerm[1] == f ? 1 : 2); }

    std::int32_t mN[3];
    // mPerm[a]: the file axis along Cartesian axis a.
    int mPerm[3];
};

// The file at path read and checked: the header words with the grid and
// frame they give, and the values in the file's order, native byte order,
// non-finite values as 0.  False after the message on standard error; a
// file that cannot be opened throws std::runtime_error.
bool readMapFile(std::string const& path, cMapFile& file) {
    const auto refuseOpening = [&path](const std::string& problem) {
        throw std::runtime_error("Error: could not open CCP4 density map file " + path + ": " + problem);
    };
    // A directory opens as a stream on Linux, with nothing to read.
    const std::string problem = inputFileProblem(path);
    if (!problem.empty()) refuseOpening(problem);
    std::ifstream in(path, std::ios::binary);
    if (!in) refuseOpening(std::strerror(errno));
    const std::string where = " in CCP4 density map file " + path;

    in.seekg(0, std::ios::end);
    const std::int64_t fileSize = static_cast<std::int64_t>(in.tellg());
    in.seekg(0, std::ios::beg);
    if (fileSize < 0 || !in) {
        reportError("Error: could not read CCP4 density map file " + path);
        return false;
    }
    if (fileSize < kHeaderSize) {
        std::cerr << "Error: File appears truncated and doesn't match header. " << std::endl;
        std::cerr << "filesize = " << fileSize << " CCP4HDSIZE = " << kHeaderSize << "\n";
        std::cerr.flush();
        return false;
    }
    unsigned char header[kHeaderSize];
    if (!in.read(reinterpret_cast<char*>(header), kHeaderSize)) {
        reportError("Error: could not read CCP4 density map file " + path);
        return false;
    }

    // Old and hand-made files often lack the word; their header is read all
    // the same, and the checks below refuse one that is not a map.
    if (mapWord(header).find("MAP") == std::string::npos)
        reportError("Warning: 'MAP' string missing" + where + "; read as a CCP4 map all the same");

    // A mode that reads 2 only once swapped marks a file of the other byte
    // order: every word and every value is then swapped.
    cHeaderWords words(header);
    const bool swapBytes = words.integer(4) != 2;
    if (swapBytes) {
        words.setSwap(true);
        if (words.integer(4) != 2) {
            reportError("Error: Non-real (32-bit float) data types are unsupported ");
            return false;
        }
    }

    const std::int32_t n[3] = {words.integer(1), words.integer(2), words.integer(3)};
    const std::int32_t start[3] = {words.integer(5), words.integer(6), words.integer(7)};
    std::int32_t intervals[3] = {words.integer(8), words.integer(9), words.integer(10)};
    const float cell[3] = {words.real(11), words.real(12), words.real(13)};
    const float angles[3] = {words.real(14), words.real(15), words.real(16)};
    std::int32_t axes[3] = {words.integer(17), words.integer(18), words.integer(19)};
    const float amin = words.real(20), amax = words.real(21), amean = words.real(22);
    const std::int32_t nsymbt = words.integer(24);
    const float originWords[3] = {words.real(50), words.real(51), words.real(52)};

    // Interpolation and the grid's cell size need two points along each axis.
    for (int f = 0; f < 3; ++f)
        if (n[f] < 2) {
            reportError(fieldError("point count", kCountNames[f], n[f], "is below 2") +
                        " (a map needs two points along each axis)" + where);
            return false;
        }
    if (nsymbt < 0) {
        reportError("Error: negative symmetry record length NSYMBT = " + std::to_string(nsymbt) + where);
        return false;
    }
    std::int64_t count = 0, dataBytes = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(n[0]), static_cast<std::int64_t>(n[1]), &count) ||
        __builtin_mul_overflow(count, static_cast<std::int64_t>(n[2]), &count) ||
        __builtin_mul_overflow(count, std::int64_t{4}, &dataBytes)) {
        reportError("Error: a map of " + std::to_string(n[0]) + " x " + std::to_string(n[1]) + " x " +
                    std::to_string(n[2]) + " points is too large" + where);
        return false;
    }

    const std::int64_t dataOffset = fileSize - dataBytes;
    std::int64_t dataStart;
    if (dataOffset == kHeaderSize + nsymbt) {
        dataStart = kHeaderSize + nsymbt;
    } else if (dataOffset == kHeaderSize) {
        dataStart = kHeaderSize;
    } else if (dataOffset < kHeaderSize) {
        reportTruncated(fileSize, dataOffset);
        return false;
    } else if (dataOffset >= kMuchLarger) {
        reportError("Error: File is MUCH larger than expected and doesn't match header. ");
        return false;
    } else {
        dataStart = kHeaderSize + nsymbt;
    }
    // A symmetry block longer than the room before the data leaves too few
    // bytes for the values.
    if (dataStart > dataOffset) {
        reportTruncated(fileSize, dataOffset);
        return false;
    }
    // Where the surplus bytes belong cannot be told from the file: the
    // values are read where the header puts them, and the user is told.
    if (dataOffset > dataStart)
        reportError("Warning: CCP4 density map file " + path + " is " + std::to_string(dataOffset - dataStart) +
                    " bytes longer than its header announces (1024 + NSYMBT " + std::to_string(nsymbt) + " + " +
                    std::to_string(dataBytes) + " bytes of values); the values are read from byte " +
                    std::to_string(dataStart));

    for (int a = 0; a < 3; ++a)
        if (intervals[a] == 0) intervals[a] = n[a] - 1;
    if (axes[0] == 0 && axes[1] == 0 && axes[2] == 0) {
        axes[0] = 1;
        axes[1] = 2;
        axes[2] = 3;
    }

    int perm[3];
    if (!axisPermutation(axes[0], axes[1], axes[2], perm)) {
        reportError("Error: MAPC, MAPR, MAPS = " + triple(axes[0], axes[1], axes[2]) +
                    " are not a permutation of 1, 2, 3" + where);
        return false;
    }
    float voxelSize[3];
    for (int a = 0; a < 3; ++a) {
        if (intervals[a] < 1) {
            reportError(fieldError("cell interval count", kIntervalNames[a], intervals[a], "is below 1") + where);
            return false;
        }
        if (!(std::isfinite(cell[a]) && cell[a] > 0.0f)) {
            reportError(fieldError("cell length", kCellNames[a], cell[a], "is not a finite positive number") + where);
            return false;
        }
        if (!(angles[a] > 0.0f && angles[a] < 180.0f)) {
            reportError(fieldError("cell angle", kAngleNames[a], angles[a], "is not between 0 and 180 degrees") +
                        where);
            return false;
        }
        voxelSize[a] = cell[a] / static_cast<float>(intervals[a]);
        if (!(voxelSize[a] > 0.0f)) {
            reportError(fieldError("cell length", kCellNames[a], cell[a], "over ") + kIntervalNames[a] + " = " +
                        std::to_string(intervals[a]) + " intervals leaves no voxel size" + where);
            return false;
        }
    }

    const double toRadians = M_PI / 180.0;
    const double alpha = angles[0] * toRadians, beta = angles[1] * toRadians, gamma = angles[2] * toRadians;
    const double z1 = (std::cos(alpha) - std::cos(beta) * std::cos(gamma)) / std::sin(gamma);
    const double zz = 1.0 - std::cos(beta) * std::cos(beta) - z1 * z1;
    if (!(zz > kFlatCell)) {
        reportError("Error: cell angles ALPHA, BETA, GAMMA = " + triple(angles[0], angles[1], angles[2]) +
                    " describe no cell (its volume is not positive)" + where);
        return false;
    }
    const cVector3 axisX(1.0, 0.0, 0.0);
    const cVector3 axisY(std::cos(gamma), std::sin(gamma), 0.0);
    const cVector3 axisZ(std::cos(beta), z1, std::sqrt(zz));

    const unsigned int counts[3] = {static_cast<unsigned int>(n[perm[0]]), static_cast<unsigned int>(n[perm[1]]),
                                    static_cast<unsigned int>(n[perm[2]])};
    const std::int32_t starts[3] = {start[perm[0]], start[perm[1]], start[perm[2]]};
    for (int f = 0; f < 3; ++f)
        if (static_cast<std::int64_t>(start[f]) + n[f] - 1 > std::numeric_limits<std::int32_t>::max()) {
            reportError(fieldError("start index", kStartNames[f], start[f], "with ") + kCountNames[f] + " = " +
                        std::to_string(n[f]) + " points runs past the largest index " +
                        std::to_string(std::numeric_limits<std::int32_t>::max()) + where);
            return false;
        }
    const cVector3 voxel(static_cast<double>(voxelSize[0]), static_cast<double>(voxelSize[1]),
                         static_cast<double>(voxelSize[2]));

    // Files from current cryo-EM software carry their origin in the ORIGIN
    // words and leave the starts at 0.
    const bool useOriginWords = starts[0] == 0 && starts[1] == 0 && starts[2] == 0 &&
                                std::isfinite(originWords[0]) && std::isfinite(originWords[1]) &&
                                std::isfinite(originWords[2]) &&
                                (originWords[0] != 0.0f || originWords[1] != 0.0f || originWords[2] != 0.0f);
    cVector3 headerOrigin;
    if (useOriginWords)
        headerOrigin = cVector3(originWords[0], originWords[1], originWords[2]);
    else
        headerOrigin = axisX * (static_cast<double>(static_cast<float>(starts[0])) * voxel.x) +
                       axisY * (static_cast<double>(static_cast<float>(starts[1])) * voxel.y) +
                       axisZ * (static_cast<double>(static_cast<float>(starts[2])) * voxel.z);
    const cVector3 origin = headerOrigin + voxel;
    const cVector3 farCorner = origin + axisX * ((counts[0] - 1.0) * voxel.x) + axisY * ((counts[1] - 1.0) * voxel.y) +
                               axisZ * ((counts[2] - 1.0) * voxel.z);
    if (!withinReach(headerOrigin)) {
        reportError(useOriginWords ? "Error: ORIGIN = " + triple(originWords[0], originWords[1], originWords[2]) +
                                         " places the map" + beyondReach() + where
                                   : "Error: start indices NCSTART, NRSTART, NSSTART = " +
                                         triple(start[0], start[1], start[2]) + " place the map" + beyondReach() +
                                         where);
        return false;
    }
    if (!withinReach(origin) || !withinReach(farCorner)) {
        reportError("Error: cell lengths X, Y, Z = " + triple(cell[0], cell[1], cell[2]) + " over NX, NY, NZ = " +
                    triple(intervals[0], intervals[1], intervals[2]) + " intervals stretch the map" + beyondReach() +
                    where);
        return false;
    }

    std::vector<float> values;
    try {
        values.resize(static_cast<std::size_t>(count));
    } catch (std::exception const&) {
        reportError(noMemoryForMap(counts, where));
        return false;
    }
    // The values in one read, at the speed of the disk.
    in.seekg(dataStart, std::ios::beg);
    if (!in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(dataBytes))) {
        reportTruncated(fileSize, dataOffset);
        return false;
    }
    // In the machine's byte order; and masked maps mark the voxels outside
    // the mask with NaN.  Such a voxel holds no density, and one NaN would
    // spread through every FFT.  The values are counted in a pass without
    // branches (all exponent bits set: NaN or infinite), and set to 0 only
    // when there are any.
    if (swapBytes)
        for (float& v : values) v = swapped(v);
    const auto isNonFinite = [](float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return (bits & 0x7f800000u) == 0x7f800000u;
    };
    std::int64_t nonFinite = 0;
    for (float v : values) nonFinite += isNonFinite(v) ? 1 : 0;
    if (nonFinite > 0)
        for (float& v : values)
            if (isNonFinite(v)) v = 0.0f;
    if (nonFinite > 0)
        reportError("Warning: " + std::to_string(nonFinite) + " of " + std::to_string(count) +
                    " values of CCP4 density map file " + path +
                    " are not finite (NaN or infinite); they are read as 0, no density");

    file.values = std::move(values);
    file.box = cBBox(origin, farCorner);
    for (int a = 0; a < 3; ++a) {
        file.counts[a] = counts[a];
        file.n[a] = n[a];
        file.start[a] = start[a];
        file.intervals[a] = intervals[a];
        file.cell[a] = cell[a];
        file.angles[a] = angles[a];
        file.axes[a] = axes[a];
        file.origin[a] = useOriginWords ? originWords[a] : 0.0f;
    }
    file.amin = amin;
    file.amax = amax;
    file.amean = amean;
    file.voxel = voxel;
    file.mapOrigin = origin;
    file.cellAxes[0] = axisX;
    file.cellAxes[1] = axisY;
    file.cellAxes[2] = axisZ;
    return true;
}

}  // namespace

bool cDensityMapCCP4::loadFileValues(std::string const& path, std::vector<float>& values) {
    cMapFile file;
    if (!readMapFile(path, file)) return false;
    adopt(file, *this);
    mData = cValueArray();
    values = std::move(file.values);
    return true;
}

bool cDensityMapCCP4::load(std::string const& path) {
    cMapFile file;
    if (!readMapFile(path, file)) return false;
    cValueArray data;
    try {
        data = cValueArray(file.counts[0], file.counts[1], file.counts[2]);
    } catch (std::exception const&) {
        reportError(noMemoryForMap(file.counts, " in CCP4 density map file " + path));
        return false;
    }
    const cFileOrder order(file.axes, file.n);
    order.toCartesian(file.values, {{0, 0, 0}}, {{file.counts[0], file.counts[1], file.counts[2]}}, nullptr,
                      data.data());
    adopt(file, *this);
    mData = std::move(data);
    return true;
}

std::vector<double> cDensityMapCCP4::getValueBlock(std::vector<float> const& fileValues, Index const& offset,
                                                   Counts const& counts) const {
    const cFileOrder order(MAPC, MAPR, MAPS, NC, NR, NS);
    order.checkValues(fileValues);
    const std::int64_t gridCounts[3] = {mGrid.nx, mGrid.ny, mGrid.nz};
    for (int a = 0; a < 3; ++a)
        if (offset[a] < 0 || offset[a] + counts[a] > gridCounts[a])
            throw std::out_of_range("cDensityMapCCP4::getValueBlock: the block leaves the map's grid");
    std::vector<double> out(static_cast<std::size_t>(counts[0]) * counts[1] * counts[2]);
    const std::array<std::vector<char>, 3> kept = keptAlongAxes();
    order.toCartesian(fileValues, offset, counts, &kept, out.data());
    return out;
}

bool cDensityMapCCP4::findNonZeroValueBox(std::vector<float> const& fileValues, Index& low, Index& high) const {
    const cFileOrder order(MAPC, MAPR, MAPS, NC, NR, NS);
    order.checkValues(fileValues);
    return order.findNonZeroBox(fileValues, keptAlongAxes(), low, high);
}

bool cDensityMapCCP4::save(std::string const& path) {
    // Readers see the file whole or not at all: an existing file is replaced
    // only once the new one is complete.
    cResultFile out(path);
    if (!save(out)) return false;
    if (!out.commit()) {
        reportError("Error: could not write CCP4 density map file " + path + ": " + out.error());
        return false;
    }
    return true;
}

bool cDensityMapCCP4::save(cResultFile& out) {
    // The header must describe values the map holds; this is checked before
    // anything is written.
    int perm[3];
    if (!axesToSave(*this, out, perm)) return false;
    const std::int32_t n[3] = {NC, NR, NS};
    for (int a = 0; a < 3; ++a)
        if (n[perm[a]] < 0 || static_cast<std::size_t>(n[perm[a]]) > mData.extent(a)) {
            reportError("Error: could not save CCP4 density map file " + out.path() + ": NC, NR, NS = " +
                        triple(NC, NR, NS) + " do not fit the " + std::to_string(mData.extent(0)) + " x " +
                        std::to_string(mData.extent(1)) + " x " + std::to_string(mData.extent(2)) + " values");
            return false;
        }
    const Counts extents{{static_cast<unsigned int>(mData.extent(0)), static_cast<unsigned int>(mData.extent(1)),
                          static_cast<unsigned int>(mData.extent(2))}};
    return writeMapFile(*this, out, cFileRows(mData.data(), {{0, 0, 0}}, extents, n, perm));
}

bool cDensityMapCCP4::saveBlock(cResultFile& out, Index const& offset, Counts const& counts,
                                std::vector<double> const& blockValues) {
    int perm[3];
    if (!axesToSave(*this, out, perm)) return false;
    if (static_cast<double>(blockValues.size()) != static_cast<double>(counts[0]) * counts[1] * counts[2])
        throw std::length_error("cDensityMapCCP4::saveBlock: " + std::to_string(blockValues.size()) +
                                " values for a block of " + triple(counts[0], counts[1], counts[2]) + " points");
    const std::int32_t n[3] = {NC, NR, NS};
    return writeMapFile(*this, out, cFileRows(blockValues.data(), offset, counts, n, perm));
}

bool cDensityMapCCP4::saveFileValues(cResultFile& out, std::vector<float> const& fileValues) {
    const std::int32_t n[3] = {NC, NR, NS};
    cFileOrder(MAPC, MAPR, MAPS, NC, NR, NS).checkValues(fileValues);
    return writeMapFile(*this, out, cFileRows(fileValues, n));
}

