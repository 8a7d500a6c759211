/*
 * Checks the CCP4 density map class by pushing small generated files and a few real maps through
 * it and comparing the result with numbers worked out by hand. A MapFileSpec becomes a temporary
 * file, the map loads it, and the tests look at the header fields, grid, origin, values and the
 * text written on stderr. The saving tests go the other way: they read the written file back as
 * bytes and pick out header words by number. File points are named in file order (column, row,
 * section), map points in x, y, z order, and a perm array links the two. Names of temporary files
 * are reused, so a test writes its file before it loads it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "DensityReader/cDensityMapCCP4.h"
#include "DensityReader/MapFileWriter.h"
#include "IO/FileSizeLimit.h"
#include "IO/ScratchFiles.h"
#include "IO/cResultFile.h"

namespace {

// Files of this process, removed when the tests end; the process id keeps
// concurrent runs apart.
class cTempFiles : public testing::Environment {
public:
    // Registers the path for removal as well as building it, so a test needs no cleanup of its
    // own. Asking twice for one name gives the same path and a second entry in the list; the
    // second removal then finds nothing, and its result is ignored.
    static std::string path(std::string const& name) {
        const std::string p = testing::TempDir() + "varnelo_ccp4_" + std::to_string(getpid()) + "_" + name;
        paths().push_back(p);
        return p;
    }
    // Runs once after the last test, not after each one, so files stay available to later loads
    // within the run.
    void TearDown() override {
        for (std::string const& p : paths()) std::remove(p.c_str());
    }

private:
    // A static inside the function is built on its first use, so the list exists whenever path()
    // is called, whatever the order in which namespace-scope objects are initialised.
    static std::vector<std::string>& paths() {
        static std::vector<std::string> all;
        return all;
    }
};

// The initialiser does the registration before main runs. GoogleTest takes ownership of the
// environment and deletes it, so this pointer must not be deleted here.
testing::Environment* const tempFiles = testing::AddGlobalTestEnvironment(new cTempFiles);

std::string tempPath(std::string const& name) { return cTempFiles::path(name); }

// The macro has to expand to a string literal. The trailing slash lets callers append a bare file
// name.
std::string mapsDir() { return std::string(VARNELO_TEST_DATA_DIR) + "/maps/"; }

// Word numbers start at 1, as in the format's description: word 1 is bytes 0 to 3, word 256 ends
// the 1024-byte header, and word 257 is the first value. The bytes are taken in native order
// without a swap. There is no range check, so the string must hold at least 4 * word bytes.
std::uint32_t wordOf(std::string const& bytes, int word) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + 4 * (word - 1), 4);
    return v;
}

// Takes the same 1-based word as wordOf, but reinterprets its bits as a float instead of
// converting an integer.
float realOf(std::string const& bytes, int word) {
    float v;
    std::memcpy(&v, bytes.data() + 4 * (word - 1), 4);
    return v;
}

// Writes the spec to the temporary file of that name and loads it into map.
bool loadSpec(MapFileSpec const& spec, std::string const& name, cDensityMapCCP4& map) {
    // A name used before gives the same path, and write() truncates, so a later call replaces the
    // earlier file.
    const std::string path = tempPath(name);
    spec.write(path);
    return map.load(path);
}

// Loads a file and returns the loader's result with what it wrote on stderr.
bool loadCapturing(cDensityMapCCP4& map, std::string const& path, std::string& messages) {
    // Only one capture of stderr can be open at a time, so the text is fetched directly after the
    // load, before an assertion can leave the calling test.
    testing::internal::CaptureStderr();
    const bool ok = map.load(path);
    messages = testing::internal::GetCapturedStderr();
    return ok;
}

// Every file point (c, r, s) must sit at map index [crs[perm[0]]][crs[perm[1]]][crs[perm[2]]].
void expectFileValues(cDensityMapCCP4 const& map, MapFileSpec const& spec, std::array<int, 3> const& perm) {
    // perm[a] tells which file axis (0 column, 1 row, 2 section) runs along map axis a. With axis
    // words 3 1 2 the columns run along z, rows along x and sections along y, so perm is {1, 2,
    // 0}: file point (1, 2, 3), value 321.25, must be found at mData[2][3][1].
    for (int s = 0; s < spec.n[2]; ++s)
        for (int r = 0; r < spec.n[1]; ++r)
            for (int c = 0; c < spec.n[0]; ++c) {
                const int crs[3] = {c, r, s};
                // Exact comparison is right here: these small sums plus 0.25 have no rounding in a
                // float, and widening to double keeps them.
                EXPECT_EQ(map.mData[crs[perm[0]]][crs[perm[1]]][crs[perm[2]]], MapFileSpec::value(c, r, s))
                    << "file point " << c << " " << r << " " << s;
            }
}

// A state to compare a map with after a failed load.
struct Snapshot {
    // A copy of the values, not a reference, so that a load which overwrites the map cannot change
    // what it is compared with.
    std::vector<double> values;
    std::int32_t nc, nr, ns, mapc;
    float amin, amean;
    cVector3 origin, voxel;
    unsigned int nx, ny, nz;

    // Takes the whole value array and the grid counts, but only a choice of the header fields:
    // counts, column axis, minimum and mean. A field added here also needs its line in expectSame.
    explicit Snapshot(cDensityMapCCP4 const& map)
        : values(map.mData.values()), nc(map.NC), nr(map.NR), ns(map.NS), mapc(map.MAPC), amin(map.mMinDensity),
          amean(map.mMeanDensity), origin(map.mOrigin), voxel(map.mVoxelSize), nx(map.mGrid.nx), ny(map.mGrid.ny),
          nz(map.mGrid.nz) {}

    // Uses non-fatal checks throughout, so one failure report lists each captured part that
    // changed.
    void expectSame(cDensityMapCCP4 const& map) const {
        EXPECT_EQ(map.mData.values(), values);
        EXPECT_EQ(map.NC, nc);
        EXPECT_EQ(map.NR, nr);
        EXPECT_EQ(map.NS, ns);
        EXPECT_EQ(map.MAPC, mapc);
        EXPECT_EQ(map.mMinDensity, amin);
        EXPECT_EQ(map.mMeanDensity, amean);
        EXPECT_EQ(map.mOrigin, origin);
        EXPECT_EQ(map.mVoxelSize, voxel);
        EXPECT_EQ(map.mGrid.nx, nx);
        EXPECT_EQ(map.mGrid.ny, ny);
        EXPECT_EQ(map.mGrid.nz, nz);
    }
};

// One row of the table of generated files. The failure text decides which branch of the test runs,
// and the warning text matters only when failure is empty.
struct FileCase {
    // Shown through SCOPED_TRACE, so a failed check tells which row it belongs to.
    char const* name;
    MapFileSpec spec;
    // Empty: the load succeeds.  Otherwise a text the messages must contain,
    // and the load fails.
    char const* failure;
    // File axis for each map axis, as expectFileValues takes it. Rows that expect a refusal do not
    // use it and just pass the identity.
    std::array<int, 3> perm;
    // For a load that succeeds: empty, no message at all; otherwise a text
    // of the one "Warning: " line it writes.
    char const* warning = "";
};

// Edits a fresh default spec, so rows never influence each other. The parameter is a plain
// function pointer, which means the lambdas passed in must not capture anything.
MapFileSpec with(void (*edit)(MapFileSpec&)) {
    MapFileSpec spec;
    edit(spec);
    return spec;
}

}  // namespace

// Each case is loaded into a map that already holds another file. A success must replace that
// content completely, and a refusal must leave it as it was.
TEST(cDensityMapCCP4, GeneratedFilesLoadOrAreRefused) {
    // For axis words 1 2 3, where columns, rows and sections run along x, y and z.
    const std::array<int, 3> identity{0, 1, 2};
    // The default spec gives 2 x 3 x 4 values: 1024 + 96 = 1120 bytes. Cutting 4 leaves 1116, and
    // 1116 - 96 = 1020 is the dataOffset in the expected message, below the 1024 of the header.
    // With NSYMBT 800 and 80 extra bytes the file has 1200, so only 80 bytes lie between header
    // and values and the load fails. With NSYMBT 80 but no records written, the size fits a file
    // without records exactly and the load succeeds silently.
    const std::vector<FileCase> cases = {
        {"little-endian", MapFileSpec(), "", identity},
        {"big-endian", with([](MapFileSpec& s) { s.bigEndian = true; }), "", identity},
        {"symmetry records", with([](MapFileSpec& s) { s.nsymbt = 160; s.symmetryBytes = 160; }), "", identity},
        {"big-endian symmetry records",
         with([](MapFileSpec& s) { s.nsymbt = 80; s.symmetryBytes = 80; s.bigEndian = true; }), "", identity},
        {"symmetry word without records", with([](MapFileSpec& s) { s.nsymbt = 80; }), "", identity},
        {"axes 3 2 1", with([](MapFileSpec& s) { s.axes[0] = 3; s.axes[2] = 1; }), "", {2, 1, 0}},
        {"axes 3 1 2", with([](MapFileSpec& s) { s.axes[0] = 3; s.axes[1] = 1; s.axes[2] = 2; }), "", {1, 2, 0}},
        {"axes 2 3 1 big-endian",
         with([](MapFileSpec& s) { s.axes[0] = 2; s.axes[1] = 3; s.axes[2] = 1; s.bigEndian = true; }), "",
         {2, 0, 1}},
        {"axes all 0 default to 1 2 3", with([](MapFileSpec& s) { s.axes[0] = s.axes[1] = s.axes[2] = 0; }), "",
         identity},
        {"bytes after the data", with([](MapFileSpec& s) { s.tailBytes = 100; }), "", identity,
         "is 100 bytes longer than its header announces (1024 + NSYMBT 0 + 96 bytes of values); the values are "
         "read from byte 1024"},
        {"80 bytes after the data and its symmetry records",
         with([](MapFileSpec& s) { s.nsymbt = 80; s.symmetryBytes = 80; s.tailBytes = 80; }), "", identity,
         "is 80 bytes longer than its header announces (1024 + NSYMBT 80 + 96 bytes of values); the values are "
         "read from byte 1104"},
        {"no MAP word", with([](MapFileSpec& s) { s.mapWord = false; }), "", identity,
         "'MAP' string missing in CCP4 density map file "},
        {"one value short", with([](MapFileSpec& s) { s.tailBytes = -4; }),
         "Error: File appears truncated and doesn't match header. \nfilesize = 1116 dataOffset = 1020 "
         "CCP4HDSIZE = 1024\n",
         identity},
        {"header cut short", with([](MapFileSpec& s) { s.tailBytes = -620; }),
         "Error: File appears truncated and doesn't match header. ", identity},
        {"symmetry block longer than the room left", with([](MapFileSpec& s) { s.nsymbt = 800; s.tailBytes = 80; }),
         "Error: File appears truncated and doesn't match header. ", identity},
        {"mode 0", with([](MapFileSpec& s) { s.mode = 0; }),
         "Error: Non-real (32-bit float) data types are unsupported \n", identity},
        {"mode 1 big-endian", with([](MapFileSpec& s) { s.mode = 1; s.bigEndian = true; }),
         "Error: Non-real (32-bit float) data types are unsupported \n", identity},
        {"1 MiB past the data", with([](MapFileSpec& s) { s.tailBytes = 1048576; }),
         "Error: File is MUCH larger than expected and doesn't match header. \n", identity},
        {"axes 1 1 3", with([](MapFileSpec& s) { s.axes[1] = 1; }), "Error: MAPC, MAPR, MAPS = 1, 1, 3", identity},
        {"axes 0 2 3", with([](MapFileSpec& s) { s.axes[0] = 0; }), "Error: MAPC, MAPR, MAPS = 0, 2, 3", identity},
        {"axes 4 2 1", with([](MapFileSpec& s) { s.axes[0] = 4; s.axes[2] = 1; }), "Error: MAPC, MAPR, MAPS",
         identity},
        {"axes -1 2 3", with([](MapFileSpec& s) { s.axes[0] = -1; }), "Error: MAPC, MAPR, MAPS", identity},
        {"no columns", with([](MapFileSpec& s) { s.n[0] = 0; }), "Error: point count NC = 0 is below 2", identity},
        {"negative rows", with([](MapFileSpec& s) { s.n[1] = -3; }), "Error: point count NR = -3 is below 2",
         identity},
        {"one-point axis", with([](MapFileSpec& s) { s.n[2] = 1; }), "Error: point count NS = 1 is below 2",
         identity},
        {"counts whose product overflows",
         with([](MapFileSpec& s) { s.n[0] = s.n[1] = s.n[2] = std::numeric_limits<std::int32_t>::max(); }),
         "Error: a map of 2147483647 x 2147483647 x 2147483647 points is too large", identity},
        {"huge counts in a small file", with([](MapFileSpec& s) { s.n[0] = 100000; s.n[1] = 100000; s.n[2] = 100; }),
         "Error: File appears truncated and doesn't match header. ", identity},
        {"negative NSYMBT", with([](MapFileSpec& s) { s.nsymbt = -4; }),
         "Error: negative symmetry record length NSYMBT = -4", identity},
        {"zero cell length", with([](MapFileSpec& s) { s.cell[1] = 0.0f; }),
         "Error: cell length Y = 0 is not a finite positive number", identity},
        {"no cell at all", with([](MapFileSpec& s) { s.cell[0] = s.cell[1] = s.cell[2] = 0.0f; }),
         "Error: cell length X = 0 is not a finite positive number", identity},
        {"negative cell length", with([](MapFileSpec& s) { s.cell[0] = -2.0f; }),
         "Error: cell length X = -2 is not a finite positive number", identity},
        {"NaN cell length", with([](MapFileSpec& s) { s.cell[2] = std::numeric_limits<float>::quiet_NaN(); }),
         "Error: cell length Z = nan is not a finite positive number", identity},
        {"infinite cell length", with([](MapFileSpec& s) { s.cell[1] = std::numeric_limits<float>::infinity(); }),
         "Error: cell length Y = inf is not a finite positive number", identity},
        {"zero cell angle", with([](MapFileSpec& s) { s.angles[2] = 0.0f; }),
         "Error: cell angle GAMMA = 0 is not between 0 and 180 degrees", identity},
        {"straight cell angle", with([](MapFileSpec& s) { s.angles[1] = 180.0f; }),
         "Error: cell angle BETA = 180 is not between 0 and 180 degrees", identity},
        {"NaN cell angle", with([](MapFileSpec& s) { s.angles[0] = std::numeric_limits<float>::quiet_NaN(); }),
         "Error: cell angle ALPHA = nan is not between 0 and 180 degrees", identity},
        {"flat cell", with([](MapFileSpec& s) { s.angles[0] = s.angles[1] = s.angles[2] = 120.0f; }),
         "Error: cell angles ALPHA, BETA, GAMMA = 120, 120, 120 describe no cell", identity},
        {"one column, no intervals: refused for the point count", with([](MapFileSpec& s) { s.n[0] = 1; s.intervals[0] = 0; }),
         "Error: point count NC = 1 is below 2", identity},
        {"negative interval count", with([](MapFileSpec& s) { s.intervals[1] = -3; }),
         "Error: cell interval count NY = -3 is below 1", identity},
        {"no voxel size", with([](MapFileSpec& s) { s.cell[0] = 1e-44f; s.intervals[0] = 1000000; }),
         "over NX = 1000000 intervals leaves no voxel size", identity},
        {"last column index overflows",
         with([](MapFileSpec& s) { s.start[0] = std::numeric_limits<std::int32_t>::max(); }),
         "Error: start index NCSTART = 2147483647 with NC = 2 points runs past the largest index 2147483647",
         identity},
        {"start index far out",
         with([](MapFileSpec& s) { s.start[1] = std::numeric_limits<std::int32_t>::max() - 10; }),
         "Error: start indices NCSTART, NRSTART, NSSTART = 0, 2147483637, 0 place the map beyond 1e+06 A from 0",
         identity},
        {"ORIGIN word far out", with([](MapFileSpec& s) { s.origin[2] = -3e7f; }),
         "Error: ORIGIN = 0, 0, -3e+07 places the map beyond 1e+06 A from 0", identity},
        {"cell stretched far out", with([](MapFileSpec& s) { s.cell[0] = 1e30f; }),
         "Error: cell lengths X, Y, Z = 1e+30, 3, 4 over NX, NY, NZ = 2, 3, 4 intervals stretch the map beyond",
         identity},
    };

    // The reference has to differ from the cases in what Snapshot compares, or a partly
    // overwritten map would go unnoticed. It has 5 columns, so 60 values instead of the usual 24,
    // and a row start of 7, which moves the origin along y from 1 to (7 + 1) * 1 = 8.
    MapFileSpec referenceSpec;
    referenceSpec.n[0] = 5;
    referenceSpec.start[1] = 7;
    const std::string reference = tempPath("reference.map");
    referenceSpec.write(reference);

    for (FileCase const& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tempPath("case.map");
        // The same file is rewritten for each row, so the write must come before the load in every
        // round.
        c.spec.write(path);
        cDensityMapCCP4 map;
        // A fatal check: if the reference itself does not load, the test ends here, since
        // comparing against an empty state would prove little.
        ASSERT_TRUE(map.load(reference));
        // Must be taken between the two loads: after the reference is in and before the case file
        // is tried.
        const Snapshot before(map);
        std::string messages;
        const bool ok = loadCapturing(map, path, messages);
        if (std::string(c.failure).empty()) {
            ASSERT_TRUE(ok) << messages;
            if (std::string(c.warning).empty()) {
                EXPECT_EQ(messages, "");
            } else {
                // rfind with start position 0 can match only at the very beginning, so this asks
                // whether the text starts with the prefix.
                EXPECT_EQ(messages.rfind("Warning: ", 0), 0u) << messages;
                // The first newline is also the last character, which means exactly one line. For
                // an empty text both sides would wrap to npos and agree, but the prefix check
                // above already fails on that.
                EXPECT_EQ(messages.find('\n'), messages.size() - 1) << messages;
                EXPECT_NE(messages.find(c.warning), std::string::npos) << messages;
            }
            // Turns file counts into map counts. For axes 3 1 2 and file counts 2, 3, 4 the perm
            // {1, 2, 0} gives nx = 3, ny = 4, nz = 2.
            const int nx = c.spec.n[c.perm[0]], ny = c.spec.n[c.perm[1]], nz = c.spec.n[c.perm[2]];
            EXPECT_EQ(map.mGrid.nx, static_cast<unsigned int>(nx));
            EXPECT_EQ(map.mGrid.ny, static_cast<unsigned int>(ny));
            EXPECT_EQ(map.mGrid.nz, static_cast<unsigned int>(nz));
            EXPECT_EQ(map.mData.size(), static_cast<std::size_t>(nx * ny * nz));
            expectFileValues(map, c.spec, c.perm);
            EXPECT_EQ(map.MODE, 2);
            // The spec's default statistics are the true ones of its 24 values: the smallest is
            // 0.25, the largest 1 + 20 + 300 + 0.25 = 321.25, and the mean 0.5 + 10 + 150 + 0.25 =
            // 160.75.
            EXPECT_EQ(map.mMinDensity, 0.25f);
            EXPECT_EQ(map.mMaxDensity, 321.25f);
            EXPECT_EQ(map.mMeanDensity, 160.75f);
            // The header counts stay in file order, unlike the grid counts above, which are
            // permuted.
            EXPECT_EQ(map.NC, c.spec.n[0]);
            EXPECT_EQ(map.NS, c.spec.n[2]);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(messages.rfind("Error: ", 0), 0u) << messages;
            EXPECT_NE(messages.find(c.failure), std::string::npos) << messages;
            // A refused file must not leave a half-changed map: values, header fields and frame
            // are still those of the reference.
            before.expectSame(map);
        }
    }
}

TEST(cDensityMapCCP4, SymmetryWordAgainstFileSize) {
    // 2 x 2 x 2 values: 1056 bytes without records, 1136 with 80 bytes of them.
    MapFileSpec spec;
    // Eight values take 32 bytes, so the sizes in the table are 1024 + 32 plus the records and the
    // tail.
    spec.n[0] = spec.n[1] = spec.n[2] = 2;
    spec.intervals[0] = spec.intervals[1] = spec.intervals[2] = 2;
    const std::string path = tempPath("sym.map");
    // records is the number of symmetry bytes really written, while nsymbt is only what the header
    // claims; the third row makes the two disagree.
    struct SizeCase {
        std::int32_t nsymbt;
        std::int64_t records;
        std::int64_t tail;
        // Expected size of the whole file, which also serves as the label in failure messages.
        std::size_t size;
        char const* failure;
    };
    // The last row cuts one value: 1052 - 32 = 1020 is less than the header length, hence the
    // refusal. The third row announces 80 bytes that are not there, yet 1056 - 32 = 1024 leaves
    // the values directly behind the header, so they are read from there.
    const SizeCase sizes[] = {
        {0, 0, 0, 1056, ""},
        {80, 80, 0, 1136, ""},
        {80, 0, 0, 1056, ""},
        {0, 0, -4, 1052,
         "Error: File appears truncated and doesn't match header. \nfilesize = 1052 dataOffset = 1020 CCP4HDSIZE = "
         "1024\n"},
    };
    for (SizeCase const& c : sizes) {
        SCOPED_TRACE(c.size);
        spec.nsymbt = c.nsymbt;
        spec.symmetryBytes = c.records;
        spec.tailBytes = c.tail;
        spec.write(path);
        // Checks the writer first. If the file did not have the intended size, the loader's answer
        // would say nothing about the rule under test.
        ASSERT_EQ(readFile(path).size(), c.size);
        cDensityMapCCP4 map;
        std::string messages;
        const bool ok = loadCapturing(map, path, messages);
        if (std::string(c.failure).empty()) {
            ASSERT_TRUE(ok) << messages;
            expectFileValues(map, spec, {0, 1, 2});
        } else {
            EXPECT_FALSE(ok);
            // Compares the complete text, so no second message and no extra line may appear.
            EXPECT_EQ(messages, c.failure);
            // This map never held anything, so after a refusal it must still have neither values
            // nor grid points.
            EXPECT_TRUE(map.mData.empty());
            EXPECT_EQ(map.mGrid.getTotalSize(), 0);
        }
    }
}

// The reasons themselves are those of inputFileProblem.  A directory opens
// as a stream, but is told as what it is.
TEST(cDensityMapCCP4, UnopenableFileThrowsWithTheReasonAndLeavesTheMap) {
    // tempPath only names the file; since nothing writes it, the first case really is a missing
    // file.
    const std::string missing = tempPath("does_not_exist.map");
    // The first pair spells out its type so that the compiler can deduce the list's element type;
    // the second is converted to it.
    for (auto const& [path, reason] : {std::pair<std::string, std::string>{missing, "No such file or directory"},
                                       {testing::TempDir(), "Is a directory"}}) {
        cDensityMapCCP4 map;
        try {
            (void)map.load(path);
            // Reached whenever load returns at all, whether with true or false: an unopenable file
            // must throw, unlike a file with bad content, which is reported by the return value.
            ADD_FAILURE() << path << " was loaded";
        } catch (std::runtime_error const& e) {
            // The path and the reason are both part of the fixed text, so a change of wording in
            // either breaks this check.
            EXPECT_EQ(std::string(e.what()), "Error: could not open CCP4 density map file " + path + ": " + reason);
        }
        EXPECT_TRUE(map.mData.empty());
    }
}

// One map object is loaded again and again while the spec changes step by step, so each block
// builds on the fields set before it and the frame must be computed anew by each load. Moving or
// removing a block changes the numbers expected in the later ones.
TEST(cDensityMapCCP4, FrameFromCellStartsAndOriginWords) {
    // Starts 0, a 100 A orthogonal cell of 100 intervals: voxel 1, the map
    // origin one voxel past the header origin.
    MapFileSpec spec;
    spec.n[0] = 5;
    spec.n[1] = 6;
    spec.n[2] = 7;
    // The intervals divide the cell, not the point counts: 100 A over 100 intervals gives voxel 1
    // although the file holds only 5 x 6 x 7 points.
    spec.intervals[0] = spec.intervals[1] = spec.intervals[2] = 100;
    spec.cell[0] = spec.cell[1] = spec.cell[2] = 100.0f;
    cDensityMapCCP4 map;
    ASSERT_TRUE(loadSpec(spec, "frame.map", map));
    EXPECT_EQ(map.mVoxelSize, cVector3(1, 1, 1));
    EXPECT_NEAR((map.mOrigin - cVector3(1, 1, 1)).norm(), 0.0, 1e-12);
    // The box ends at the last point, not one voxel after it: 1 + (5 - 1) = 5, 1 + (6 - 1) = 6 and
    // 1 + (7 - 1) = 7.
    EXPECT_NEAR((map.mGrid.mBBox.mMax - cVector3(5, 6, 7)).norm(), 0.0, 1e-12);
    EXPECT_NEAR((map.mGrid.mCellDim - cVector3(1, 1, 1)).norm(), 0.0, 1e-12);
    EXPECT_EQ(map.mGrid.mBBox.mMin, map.mOrigin);
    EXPECT_EQ(map.XORIGIN, 0.0f);

    // Starts go through the axis order: columns along z, rows along x,
    // sections along y.
    spec.axes[0] = 3;
    spec.axes[1] = 1;
    spec.axes[2] = 2;
    spec.start[0] = 1;
    spec.start[1] = 2;
    spec.start[2] = 3;
    spec.cell[0] = 50.0f;  // voxel 0.5 along x
    ASSERT_TRUE(loadSpec(spec, "frame.map", map));
    EXPECT_EQ(map.mVoxelSize, cVector3(0.5, 1, 1));
    // Each start is multiplied by the voxel size of the map axis it runs along, then one voxel is
    // added. Rows along x start at 2, giving 2 * 0.5 + 0.5 = 1.5; sections along y start at 3,
    // giving 4; columns along z start at 1, giving 2.
    EXPECT_NEAR((map.mOrigin - cVector3(2 * 0.5 + 0.5, 3 + 1, 1 + 1)).norm(), 0.0, 1e-12);
    // The counts follow the same axis order: 6 rows along x, 7 sections along y and 5 columns
    // along z.
    EXPECT_EQ(map.mGrid.nx, 6u);
    EXPECT_EQ(map.mGrid.ny, 7u);
    EXPECT_EQ(map.mGrid.nz, 5u);

    // Starts all 0 and ORIGIN words set: the words are the header origin.
    spec.start[0] = spec.start[1] = spec.start[2] = 0;
    spec.origin[0] = 342.5f;
    spec.origin[1] = -64.0f;
    spec.origin[2] = 0.25f;
    ASSERT_TRUE(loadSpec(spec, "frame.map", map));
    // ORIGIN words are already in x, y, z order, so they are not permuted although the axes are.
    // The one voxel step is still added: 342.5 + 0.5 = 343 along x.
    EXPECT_NEAR((map.mOrigin - cVector3(342.5 + 0.5, -64 + 1, 0.25 + 1)).norm(), 0.0, 1e-12);
    // Far corner from the permuted counts less one: (6 - 1) * 0.5 along x, 7 - 1 = 6 along y and 5
    // - 1 = 4 along z.
    EXPECT_NEAR((map.mGrid.mBBox.mMax - (map.mOrigin + cVector3(5 * 0.5, 6, 4))).norm(), 0.0, 1e-12);
    EXPECT_EQ(map.XORIGIN, 342.5f);
    EXPECT_EQ(map.YORIGIN, -64.0f);
    EXPECT_EQ(map.ZORIGIN, 0.25f);

    // Any start set: the starts hold and the words are dropped.  Sections
    // run along y.
    spec.start[2] = 4;
    ASSERT_TRUE(loadSpec(spec, "frame.map", map));
    // Only y has a start, so x and z fall back to 0 plus one voxel. If the words were still used,
    // x would be 343 instead of 0.5.
    EXPECT_NEAR((map.mOrigin - cVector3(0.5, 4 + 1, 1)).norm(), 0.0, 1e-12);
    // The field is cleared too, not merely ignored, so a later save cannot bring the dropped word
    // back.
    EXPECT_EQ(map.XORIGIN, 0.0f);

    // Words that are not finite are no origin.
    spec.start[2] = 0;
    // A single bad word is enough to drop all three: x has a finite word of 342.5 but is expected
    // at 0.5.
    spec.origin[1] = std::numeric_limits<float>::quiet_NaN();
    ASSERT_TRUE(loadSpec(spec, "frame.map", map));
    EXPECT_NEAR((map.mOrigin - cVector3(0.5, 1, 1)).norm(), 0.0, 1e-12);
    EXPECT_EQ(map.XORIGIN, 0.0f);
}

TEST(cDensityMapCCP4, DefaultsForMissingIntervals) {
    // A cell without lengths has no scale and is refused (see the table
    // above); missing interval counts default to the point counts less one.
    MapFileSpec spec;
    spec.intervals[0] = spec.intervals[1] = spec.intervals[2] = 0;
    cDensityMapCCP4 map;
    ASSERT_TRUE(loadSpec(spec, "defaults.map", map));
    // Point counts 2, 3, 4 become interval counts 1, 2, 3, as if the cell ended at the last point.
    EXPECT_EQ(map.NX, 1);
    EXPECT_EQ(map.NY, 2);
    EXPECT_EQ(map.NZ, 3);
    EXPECT_EQ(map.X, 2.0f);
    // The quotient along z is formed in single precision and then widened. Writing 4.0 / 3.0 in
    // double would differ in the low digits and fail this exact comparison.
    EXPECT_EQ(map.mVoxelSize, cVector3(2.0, 1.5, static_cast<double>(4.0f / 3.0f)));
}

TEST(cDensityMapCCP4, ValuesThatAreNotFiniteAreReadAsNoDensity) {
    // A masked map: NaN outside the mask, and an infinity of either sign
    // from a broken division.  File points (column, row, section).
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The four points lie in different rows, columns and sections, so that a wrong index
    // calculation would put a zero in a visibly wrong place.
    struct Bad {
        int c, r, s;
        float value;
    } const bad[] = {{0, 0, 0, nan}, {1, 2, 0, inf}, {0, 1, 3, -inf}, {1, 1, 1, -nan}};
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        MapFileSpec spec;
        spec.bigEndian = bigEndian;
        // The spec can only produce its regular values, so the bad ones are patched into its bytes
        // before writing.
        std::string bytes = spec.bytes();
        for (Bad const& b : bad) {
            std::uint32_t u;
            std::memcpy(&u, &b.value, 4);
            // The patch has to follow the file's byte order; unswapped, the bits would no longer
            // be a NaN or an infinity once the reader swaps them.
            if (bigEndian) u = __builtin_bswap32(u);
            // Columns run fastest, with 2 columns and 3 rows per section. Point (0, 1, 3) is value
            // (3 * 3 + 1) * 2 + 0 = 20, at byte 1024 + 80 = 1104.
            std::memcpy(&bytes[1024 + 4 * ((b.s * 3 + b.r) * 2 + b.c)], &u, 4);
        }
        const std::string path = tempPath("masked.map");
        {
            // The inner scope closes the stream, which flushes the data before the load below
            // opens the file.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        cDensityMapCCP4 map;
        std::string messages;
        ASSERT_TRUE(loadCapturing(map, path, messages)) << messages;
        // One warning with the count for the whole file, 4 of 2 * 3 * 4 = 24, rather than a line
        // for each value.
        EXPECT_EQ(messages, "Warning: 4 of 24 values of CCP4 density map file " + path +
                                " are not finite (NaN or infinite); they are read as 0, no density\n");
        double sum = 0.0;
        for (int s = 0; s < 4; ++s)
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 2; ++c) {
                    bool masked = false;
                    for (Bad const& b : bad) masked = masked || (b.c == c && b.r == r && b.s == s);
                    EXPECT_EQ(map.mData[c][r][s], masked ? 0.0 : MapFileSpec::value(c, r, s));
                    sum += map.mData[c][r][s];
                }
        // A NaN or an infinity left anywhere would carry through the additions, so a finite sum
        // covers the whole array at once.
        EXPECT_TRUE(std::isfinite(sum));
        for (double v : map.getValue()) EXPECT_TRUE(std::isfinite(v));
    }
}

// Follows one file through load, save and load again, and checks the bytes in between. The input
// is chosen so that what must be kept (axes, starts, angles) and what must be dropped (byte order,
// symmetry records, unused ORIGIN word) both occur.
TEST(cDensityMapCCP4, SaveWritesTheHeaderAndLoadReadsItBack) {
    // A big-endian, permuted file with symmetry records and starts.
    MapFileSpec spec;
    spec.bigEndian = true;
    spec.axes[0] = 2;
    spec.axes[1] = 3;
    spec.axes[2] = 1;
    spec.start[0] = -3;
    spec.start[1] = 5;
    spec.start[2] = 1;
    spec.nsymbt = 80;
    spec.symmetryBytes = 80;
    spec.angles[1] = 100.0f;
    spec.origin[0] = 7.0f;  // ignored: starts are set
    cDensityMapCCP4 map;
    ASSERT_TRUE(loadSpec(spec, "in.map", map));
    const std::string out = tempPath("out.map");
    ASSERT_TRUE(map.save(out));

    const std::string bytes = readFile(out);
    // Header plus 24 floats: the 80 bytes of symmetry records are not carried over to the output.
    ASSERT_EQ(bytes.size(), 1024u + 4u * 24u);
    // Words 1 to 22 are those of the input, in native order (the input's
    // statistics are those of its values).
    std::string input = spec.bytes();
    // The input is big-endian and wordOf reads natively, so one side is swapped. Comparing bits
    // covers integer and float words alike.
    for (int w = 1; w <= 22; ++w) EXPECT_EQ(wordOf(bytes, w), __builtin_bswap32(wordOf(input, w))) << "word " << w;
    EXPECT_EQ(wordOf(bytes, 23), 1u);
    // The symmetry length must be 0 to agree with the records left out; the input had 80 here.
    EXPECT_EQ(wordOf(bytes, 24), 0u);
    EXPECT_EQ(wordOf(bytes, 28), 20140u);  // MRC2014 format version
    EXPECT_EQ(bytes.substr(208, 4), "MAP ");
    // The length 4 is given because the literal contains null bytes, at which a string built from
    // the pointer alone would stop.
    EXPECT_EQ(bytes.substr(212, 4), std::string("\x44\x44\0\0", 4));  // little-endian machine stamp
    // RMS deviation of c + 10 r + 100 s over the 2 x 3 x 4 points: the
    // variances of the three uniform index sets add up.
    EXPECT_FLOAT_EQ(realOf(bytes, 55), static_cast<float>(std::sqrt(0.25 + 100.0 * 2.0 / 3.0 + 10000.0 * 1.25)));
    // The remaining words must be zero, except the version, the MAP word, the machine stamp and
    // the deviation tested above. That includes words 50 to 52: the ORIGIN word of 7 was dropped
    // because starts were set.
    for (int w = 25; w <= 256; ++w) {
        if (w != 28 && w != 53 && w != 54 && w != 55) {
            EXPECT_EQ(wordOf(bytes, w), 0u) << "word " << w;
        }
    }
    // The data in the file's order, rounded to the same floats.
    for (int s = 0, l = 0; s < 4; ++s)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 2; ++c, ++l) EXPECT_EQ(realOf(bytes, 257 + l), MapFileSpec::value(c, r, s));

    cDensityMapCCP4 copy;
    ASSERT_TRUE(copy.load(out));
    // Floats widened to double and written back as floats lose nothing, so the round trip is
    // compared exactly.
    EXPECT_EQ(copy.mData.values(), map.mData.values());
    EXPECT_EQ(copy.mGrid, map.mGrid);
    EXPECT_EQ(copy.mOrigin, map.mOrigin);
    EXPECT_EQ(copy.NCSTART, -3);
    EXPECT_EQ(copy.MAPS, 1);
    EXPECT_EQ(copy.BETA, 100.0f);
}

// The map's origin lies one voxel beyond the ORIGIN words, so a save must put out the words
// themselves. They have to return as the same floats, which these uneven decimals would reveal if
// they were recalculated and rounded.
TEST(cDensityMapCCP4, SaveKeepsTheOriginWordsItTook) {
    MapFileSpec spec;
    spec.origin[0] = 342.5244f;
    spec.origin[1] = 206.88475f;
    spec.origin[2] = 350.745f;
    cDensityMapCCP4 map;
    ASSERT_TRUE(loadSpec(spec, "origin_in.map", map));
    const std::string out = tempPath("origin_out.map");
    ASSERT_TRUE(map.save(out));
    const std::string bytes = readFile(out);
    EXPECT_EQ(realOf(bytes, 50), 342.5244f);
    EXPECT_EQ(realOf(bytes, 51), 206.88475f);
    EXPECT_EQ(realOf(bytes, 52), 350.745f);
    cDensityMapCCP4 copy;
    ASSERT_TRUE(copy.load(out));
    EXPECT_EQ(copy.mOrigin, map.mOrigin);
    EXPECT_EQ(copy.mGrid, map.mGrid);
}

TEST(cDensityMapCCP4, SaveOfReplacedValuesOnAPaddedGrid) {
    // The simulated density of a run: a copy of the map takes values on a
    // larger grid that starts at the map's origin and is written with the
    // map's header.
    MapFileSpec spec;
    cDensityMapCCP4 map;
    ASSERT_TRUE(loadSpec(spec, "padded_in.map", map));
    const std::string out = tempPath("padded_out.map");
    cDensityMapCCP4 density(map);
    // Extents of 3, 7, 7 over 4, 8, 8 points keep the spacing of 1 that the map has, so grid
    // points coincide and only the size differs.
    cBBox box(map.mOrigin, map.mOrigin + cVector3(3, 7, 7));
    unsigned int counts[3] = {4, 8, 8};
    cGrid padded(box, counts);
    // 4 * 8 * 8 = 256 values, one for each point of the padded grid.
    std::vector<double> values(256);
    // Each value is 1000 plus its flat index, so a value in the file tells its place in the array.
    for (std::size_t l = 0; l < values.size(); ++l) values[l] = 1000.0 + static_cast<double>(l);
    density.loadFromValues(values, padded);
    ASSERT_TRUE(density.save(out));

    const std::string bytes = readFile(out);
    // The file keeps the header's 2 x 3 x 4 points; the padding beyond them is left out.
    ASSERT_EQ(bytes.size(), 1024u + 4u * 24u);
    EXPECT_EQ(wordOf(bytes, 1), 2u);
    EXPECT_EQ(wordOf(bytes, 3), 4u);
    // The statistics of the values written, 1000 + 64 c + 8 r + s, not of
    // the whole padded array nor the input map's.
    EXPECT_EQ(realOf(bytes, 20), 1000.0f);
    // The largest value written is at the last point of the header's range: 1000 + 64 * 1 + 8 * 2
    // + 3 = 1083. Over the whole array it would be 1255.
    EXPECT_EQ(realOf(bytes, 21), 1083.0f);
    // The mean offsets are 64 * 0.5 + 8 * 1 + 1.5 = 41.5.
    EXPECT_EQ(realOf(bytes, 22), 1041.5f);
    // Same sum of variances as for the plain file, with the strides 64, 8 and 1 squared as
    // weights.
    EXPECT_FLOAT_EQ(realOf(bytes, 55), static_cast<float>(std::sqrt(64.0 * 64.0 * 0.25 + 64.0 * 2.0 / 3.0 + 1.25)));
    // Saving computes the statistics for the file only. The object keeps the mean it loaded, so
    // this field does not describe the replaced values.
    EXPECT_EQ(density.mMeanDensity, 160.75f);  // the fields are left alone
    // The file runs fastest along columns while the array runs fastest along z, here the sections.
    // The counter l follows the file and the index expression follows the array.
    for (int s = 0, l = 0; s < 4; ++s)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 2; ++c, ++l)
                EXPECT_EQ(realOf(bytes, 257 + l), static_cast<float>(values[(c * 8 + r) * 8 + s]));
    // The source map is untouched by the copy's new values.
    EXPECT_EQ(map.mData.size(), 24u);
    // The copy has its own storage, so replacing its values leaves the map it came from as loaded.
    EXPECT_EQ(map.mData[1][2][3], MapFileSpec::value(1, 2, 3));
}

// A block in a box, as "density.map" is written: the same bytes as the
// whole box with its zeros, header statistics included, though the
// sections that miss the block are not filled.  The axes are permuted, so
// that the file's sections run along y.
TEST(cDensityMapCCP4, SavedBlockHasTheBytesOfTheWholeBox) {
    MapFileSpec spec;
    // Three different counts, with as many intervals as points. Under axes 3 1 2 the 4 rows lie
    // along x, the 7 sections along y and the 5 columns along z.
    spec.n[0] = 5, spec.n[1] = 4, spec.n[2] = 7;
    std::copy(spec.n, spec.n + 3, spec.intervals);
    spec.axes[0] = 3, spec.axes[1] = 1, spec.axes[2] = 2;
    cDensityMapCCP4 map;
    ASSERT_TRUE(loadSpec(spec, "block_in.map", map));
    const cDensityMapCCP4::Counts grid{{map.mGrid.nx, map.mGrid.ny, map.mGrid.nz}};
    ASSERT_EQ(grid, (cDensityMapCCP4::Counts{{4, 7, 5}}));
    // Whole along x and z, so that only the sections that miss it hold 0.
    const cDensityMapCCP4::Index offset{{0, 2, 0}};
    // The block covers y = 2 to 4 of 7, so file sections 0, 1, 5 and 6 hold only zeros.
    const cDensityMapCCP4::Counts counts{{4, 3, 5}};
    // 4 * 3 * 5 = 60 values in the block and 4 * 7 * 5 = 140 in the box.
    std::vector<double> block(60), whole(static_cast<std::size_t>(4 * 7 * 5), 0.0);
    for (unsigned a = 0, l = 0; a < counts[0]; ++a)
        for (unsigned b = 0; b < counts[1]; ++b)
            for (unsigned c = 0; c < counts[2]; ++c, ++l) {
                block[l] = 1000.0 + 7.25 * l;
                // Shifts each block index by the offset before flattening it in the box. The first
                // value goes to (0 * 7 + 2) * 5 = 10, the last, at (3, 2, 4), to (3 * 7 + 4) * 5 +
                // 4 = 129.
                whole[((a + offset[0]) * grid[1] + b + offset[1]) * grid[2] + c + offset[2]] = block[l];
            }
    // Saves through a copy of the map, so both files start from the same header and neither call
    // can affect the other.
    const auto saved = [&](std::string const& name, cDensityMapCCP4::Index const& at,
                           cDensityMapCCP4::Counts const& size, std::vector<double> const& values) {
        const std::string path = tempPath(name);
        cResultFile out(path);
        cDensityMapCCP4 copy(map);
        EXPECT_TRUE(copy.saveBlock(out, at, size, values));
        // The result has to be committed before the file is read at its path.
        EXPECT_TRUE(out.commit());
        return readFile(path);
    };
    const std::string fromBlock = saved("block_out.map", offset, counts, block);
    const std::string fromWhole = saved("whole_out.map", {{0, 0, 0}}, grid, whole);
    ASSERT_EQ(fromBlock.size(), 1024u + 4u * 140u);
    // The minimum must include the zeros outside the block, whose own smallest value is 1000.
    EXPECT_EQ(realOf(fromBlock, 20), 0.0f);
    // The block's values rise steadily, so its last one, 1000 + 7.25 * 59 = 1427.75, is the
    // maximum.
    EXPECT_EQ(realOf(fromBlock, 21), static_cast<float>(block.back()));
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing both binary files.
    EXPECT_TRUE(fromBlock == fromWhole);
}

// The file's values as "edm.map" is written from them, in a box mostly of
// zeros: the header's statistics have the bits of taking every value in
// the file's order, though the sections of zeros are taken whole.  A -0
// comes first, so that the minimum is -0, and stays so when a section of
// +0 follows.
TEST(cDensityMapCCP4, SavedFileValuesTakeTheirZerosInTheFilesOrder) {
    MapFileSpec spec;
    spec.n[0] = 24, spec.n[1] = 20, spec.n[2] = 30;
    std::copy(spec.n, spec.n + 3, spec.intervals);
    cDensityMapCCP4 map;
    ASSERT_TRUE(loadSpec(spec, "zeros_in.map", map));
    // One file section holds all columns of all rows: 24 * 20 = 480 values. The array below is in
    // file order, so section s starts at s * 480.
    const std::size_t section = 24 * 20;
    std::vector<float> values(section * 30, 0.0f);
    values[0] = -0.0f;
    for (std::size_t l = 0; l < section; ++l) {
        // Two neighbouring full sections. The reciprocals in the second are mostly not exact in
        // binary, so the sum depends on the order of the additions and a different order could
        // show in the bits.
        values[7 * section + l] = 3.0f + 0.125f * static_cast<float>(l % 37);
        values[8 * section + l] = 1.0f / static_cast<float>(l + 3);
    }
    // A section with a single non-zero value must be treated as filled, not as one of the zero
    // sections.
    values[19 * section + 5] = 2.5f;

    // The expected statistics come from the plain method, one value after the other in double.
    // std::min returns its first argument when the two compare equal, and -0 equals +0, so the -0
    // taken first survives all later zeros.
    double min = std::numeric_limits<double>::infinity(), max = -min, sum = 0.0;
    for (float v : values) {
        min = std::min(min, static_cast<double>(v));
        max = std::max(max, static_cast<double>(v));
        sum += v;
    }
    const double mean = sum / static_cast<double>(values.size());
    // The deviation needs a second pass, since the mean must be complete before the squares are
    // summed.
    double squares = 0.0;
    for (float v : values) squares += (v - mean) * (v - mean);

    const std::string path = tempPath("zeros_out.map");
    cResultFile out(path);
    ASSERT_TRUE(map.saveFileValues(out, values));
    ASSERT_TRUE(out.commit());
    const std::string bytes = readFile(path);
    ASSERT_EQ(bytes.size(), 1024u + 4u * values.size());
    // Compares bits because -0.0f == 0.0f is true and an ordinary comparison would miss the sign.
    const auto bitsOf = [](float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return bits;
    };
    EXPECT_EQ(wordOf(bytes, 20), bitsOf(-0.0f));
    EXPECT_EQ(wordOf(bytes, 20), bitsOf(static_cast<float>(min)));
    EXPECT_EQ(wordOf(bytes, 21), bitsOf(static_cast<float>(max)));
    EXPECT_EQ(wordOf(bytes, 22), bitsOf(static_cast<float>(mean)));
    EXPECT_EQ(wordOf(bytes, 55), bitsOf(static_cast<float>(std::sqrt(squares / static_cast<double>(values.size())))));
    // The values are already in file order, so the data part must equal the array byte for byte.
    EXPECT_EQ(bytes.compare(1024, std::string::npos, reinterpret_cast<char const*>(values.data()),
                            4u * values.size()),
              0);
}

// Every refusal has to return false, write an error on stderr and leave a file that already exists
// at the path untouched.
TEST(cDensityMapCCP4, SaveReportsWhatItCannotWrite) {
    const std::string path = tempPath("kept.map");
    {
        // Stands for an earlier result. The scope closes the stream so that the text is on disk
        // before the first save.
        std::ofstream keep(path);
        keep << "precious";
    }
    struct SaveCase {
        char const* name;
        std::string path;
        // Applied to a copy of the loaded map, so the damage done in one case does not reach the
        // next.
        void (*edit)(cDensityMapCCP4&);
        char const* message;
    };
    cDensityMapCCP4 loaded;
    ASSERT_TRUE(loadSpec(MapFileSpec(), "save_in.map", loaded));
    const SaveCase cases[] = {
        {"never loaded", path, [](cDensityMapCCP4& m) { m = cDensityMapCCP4(); },
         "Error: could not save CCP4 density map file "},
        {"header beyond the values", path, [](cDensityMapCCP4& m) { m.NS = 5; },
         "do not fit the 2 x 3 x 4 values"},
        {"no such directory", testing::TempDir() + "varnelo_no_such_directory/out.map", [](cDensityMapCCP4&) {},
         "Error: could not create CCP4 density map file "},
        // A device is never written as a result: it would not be replaced.
        {"a device", "/dev/full", [](cDensityMapCCP4&) {},
         "Error: could not create CCP4 density map file /dev/full: it is a character device"},
        {"file size limit", path, [](cDensityMapCCP4&) {}, "Error: could not write CCP4 density map file "},
    };
    for (SaveCase const& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat info;
        // Systems without this device skip the case instead of failing on a different message.
        if (c.path == "/dev/full" && stat("/dev/full", &info) != 0) continue;
        cDensityMapCCP4 map(loaded);
        c.edit(map);
        testing::internal::CaptureStderr();
        // Held in an optional so that the limit can be set for one case only and ended at a chosen
        // moment.
        std::optional<FileSizeLimit> limit;
        // 100 bytes is less than the header alone, so the write must fail after the output has
        // been started.
        if (std::string(c.name) == "file size limit") limit.emplace(100);
        EXPECT_FALSE(map.save(c.path));
        // The limit is lifted before the captured text is fetched and the checks run, so that it
        // applies to the save alone.
        limit.reset();
        const std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_EQ(messages.rfind("Error: ", 0), 0u) << messages;
        EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
    }
    // Checked after all cases, including the one that failed in the middle of writing: the old
    // content is neither truncated nor replaced.
    EXPECT_EQ(readFile(path), "precious");
}

TEST(cDensityMapCCP4, CopiesAreDeepAndTheExtensionIsCcp4) {
    cDensityMapCCP4 map;
    ASSERT_TRUE(loadSpec(MapFileSpec(), "copy.map", map));
    cDensityMapCCP4 copy(map);
    // Changes a value and a header field in the copy; the originals checked below must not follow.
    copy.mData[0][0][0] = -1.0;
    copy.NC = 9;
    EXPECT_EQ(map.mData[0][0][0], 0.25);
    EXPECT_EQ(map.NC, 2);
    EXPECT_EQ(copy.NR, 3);
    EXPECT_EQ(copy.mGrid, map.mGrid);
    // Compares the whole set, so an additional extension would fail as well.
    EXPECT_EQ(map.supportedExtension(), std::set<std::string>{"ccp4"});
}

namespace {

// Header facts of the real maps, as a third-party reader (mrcfile) reports
// them, and the largest value with its file position (column, row, section).
struct RealMap {
    // Counts, starts, axes and the position of the maximum are in file order, while the cell,
    // intervals, grid counts and origin are in x, y, z order.
    char const* file;
    std::int32_t n[3], start[3], intervals[3], axes[3];
    float cell[3], angles[3], stats[3];
    unsigned int counts[3];
    // Expected position of the first grid point, one voxel past the header origin. For EMD-3001
    // the rows along x start at -21, which gives (-21 + 1) * 17.93 / 40 = -20 * 0.44825.
    cVector3 origin;
    // Stored as column, row, section; the test permutes it before looking it up in the map.
    int maxAt[3];
    double maxValue;
    // Sum over the complete file, which would reveal values that were lost or read twice even if
    // the maximum is right.
    double sum;
};

}  // namespace

TEST(cDensityMapCCP4, RealMapsMatchTheirHeaders) {
    // The origins are written as products so that start and voxel size can be recognised. For
    // 1ake.mrc the ORIGIN word is -64 and the voxel 128 / 64 = 2, giving -62. The skewed cell of
    // EMD-3001 also uses plain products for each coordinate.
    const RealMap maps[] = {
        // P21, axes 3 1 2, 160 bytes of symmetry records, skewed cell
        {"EMD-3001.map", {73, 43, 25}, {0, -21, -12}, {40, 12, 72}, {3, 1, 2}, {17.93f, 4.71f, 33.03f},
         {90.0f, 94.326f, 90.0f}, {-0.36814296f, 0.72161025f, 0.0005329667f}, {43, 25, 73},
         cVector3(-20 * 0.44825, -11 * 0.3925, 0.45875), {15, 24, 9}, 0.7216102480888367, 41.82456039},
        {"EMD-3197.map", {20, 20, 20}, {-2, 0, 0}, {20, 20, 20}, {1, 2, 3}, {228.0f, 228.0f, 228.0f},
         {90.0f, 90.0f, 90.0f}, {-4.1337457f, 5.576737f, 0.783612f}, {20, 20, 20}, cVector3(-11.4, 11.4, 11.4),
         {1, 6, 6}, 5.576736927032471, 6268.896269},
        // axes 3 2 1, starts 100, 200 intervals
        {"non_zero_origin_map.ccp4", {32, 40, 30}, {100, 100, 100}, {200, 200, 200}, {3, 2, 1},
         {149.40666f, 144.615f, 147.4875f}, {90.0f, 90.0f, 90.0f}, {0.0f, 0.4961644f, 0.012709129f}, {30, 40, 32},
         cVector3(101 * 0.7470333, 101 * 0.72307503, 101 * 0.7374375), {17, 29, 19}, 0.4961644113063812,
         488.0305471},
        // origin only in the ORIGIN words; 40 columns along x (not 47)
        {"density2.mrc", {40, 34, 47}, {0, 0, 0}, {40, 34, 47}, {1, 2, 3}, {54.803905f, 46.58332f, 64.39459f},
         {90.0f, 90.0f, 90.0f}, {0.0f, 5.312478f, 0.1823116f}, {40, 34, 47},
         cVector3(342.5244 + 1.3700976, 206.88475 + 1.3700976, 350.745 + 1.3700978), {6, 17, 25},
         5.312478065490723, 11653.35734},
        // ORIGIN words -64
        {"1ake.mrc", {64, 64, 64}, {0, 0, 0}, {64, 64, 64}, {1, 2, 3}, {128.0f, 128.0f, 128.0f},
         {90.0f, 90.0f, 90.0f}, {-0.024968466f, 2.418659f, 0.012866542f}, {64, 64, 64}, cVector3(-62, -62, -62),
         {31, 31, 23}, 2.418658971786499, 3372.886599},
    };
    for (RealMap const& m : maps) {
        SCOPED_TRACE(m.file);
        cDensityMapCCP4 map;
        std::string messages;
        ASSERT_TRUE(loadCapturing(map, mapsDir() + m.file, messages)) << messages;
        // Real files must load without a warning, so their sizes have to agree with their headers
        // and their values must be finite.
        EXPECT_EQ(messages, "");
        EXPECT_EQ(map.NC, m.n[0]);
        EXPECT_EQ(map.NR, m.n[1]);
        EXPECT_EQ(map.NS, m.n[2]);
        EXPECT_EQ(map.NCSTART, m.start[0]);
        EXPECT_EQ(map.NRSTART, m.start[1]);
        EXPECT_EQ(map.NSSTART, m.start[2]);
        EXPECT_EQ(map.NX, m.intervals[0]);
        EXPECT_EQ(map.NY, m.intervals[1]);
        EXPECT_EQ(map.NZ, m.intervals[2]);
        EXPECT_EQ(map.MAPC, m.axes[0]);
        EXPECT_EQ(map.MAPR, m.axes[1]);
        EXPECT_EQ(map.MAPS, m.axes[2]);
        // Cell, angles and statistics were typed as decimals, so a few units in the last place are
        // allowed; the integer fields are compared exactly.
        EXPECT_FLOAT_EQ(map.X, m.cell[0]);
        EXPECT_FLOAT_EQ(map.Y, m.cell[1]);
        EXPECT_FLOAT_EQ(map.Z, m.cell[2]);
        EXPECT_FLOAT_EQ(map.ALPHA, m.angles[0]);
        EXPECT_FLOAT_EQ(map.BETA, m.angles[1]);
        EXPECT_FLOAT_EQ(map.GAMMA, m.angles[2]);
        EXPECT_FLOAT_EQ(map.mMinDensity, m.stats[0]);
        EXPECT_FLOAT_EQ(map.mMaxDensity, m.stats[1]);
        EXPECT_FLOAT_EQ(map.mMeanDensity, m.stats[2]);
        EXPECT_EQ(map.mGrid.nx, m.counts[0]);
        EXPECT_EQ(map.mGrid.ny, m.counts[1]);
        EXPECT_EQ(map.mGrid.nz, m.counts[2]);
        EXPECT_NEAR((map.mOrigin - m.origin).norm(), 0.0, 1e-4);
        EXPECT_EQ(map.mGrid.mBBox.mMin, map.mOrigin);

        // Inverts the axis words. For 3 1 2 this sets perm[2] = 0, perm[0] = 1 and perm[1] = 2, so
        // the maximum of EMD-3001 at file point (15, 24, 9) is looked up at mData[24][9][15].
        int perm[3];
        perm[m.axes[0] - 1] = 0;
        perm[m.axes[1] - 1] = 1;
        perm[m.axes[2] - 1] = 2;
        EXPECT_EQ(map.mData[m.maxAt[perm[0]]][m.maxAt[perm[1]]][m.maxAt[perm[2]]], m.maxValue);
        double sum = 0.0;
        for (double v : map.mData.values()) sum += v;
        // The tolerance is relative to the sum because the reference was written with about ten
        // digits.
        EXPECT_NEAR(sum, m.sum, 1e-6 * std::fabs(m.sum));
    }
}

TEST(cDensityMapCCP4, SkewedCellFrame) {
    cDensityMapCCP4 map;
    ASSERT_TRUE(map.load(mapsDir() + "EMD-3001.map"));
    // BETA is the angle between the x and z axes. Its cosine, about -0.0754, is the x component of
    // the unit vector along z when x is the first axis.
    const double beta = 94.326 * M_PI / 180.0;
    EXPECT_NEAR(map.mAxes[2].x, std::cos(beta), 1e-6);
    EXPECT_NEAR(map.mAxes[2].norm(), 1.0, 1e-12);
    // ALPHA and GAMMA are 90 degrees, so the y axis stays where it is in an orthogonal cell.
    EXPECT_NEAR(map.mAxes[1].y, 1.0, 1e-12);
    // The grid box runs from the origin to the far corner along the axes.
    const cVector3 far = map.mOrigin + map.mAxes[0] * (42 * map.mVoxelSize.x) + map.mAxes[1] * (24 * map.mVoxelSize.y) +
                         map.mAxes[2] * (72 * map.mVoxelSize.z);
    EXPECT_NEAR((map.mGrid.mBBox.mMax - far).norm(), 0.0, 1e-9);
    // Voxel centres map to themselves and interpolate to their own value.
    for (int i : {3, 20}) {
        cVector3 p;
        map.mapToWorld(i, 7, 50, p);
        int a, b, c;
        // The small shift keeps rounding in the conversion from putting the point just below its
        // own index, which would yield the neighbouring voxel.
        map.worldToMap(p + cVector3(1e-9, 1e-9, 1e-9), a, b, c);
        EXPECT_EQ(a, i);
        EXPECT_EQ(b, 7);
        EXPECT_EQ(c, 50);
        // The shift is far smaller than the tolerance, so the interpolated value may differ from
        // the voxel's own only by a negligible amount. All chosen indices lie inside the grid,
        // away from its faces.
        EXPECT_NEAR(map.getAverageValue(p + cVector3(1e-12, 1e-12, 1e-12)), map.mData[i][7][50], 1e-9);
    }
}

TEST(cDensityMapCCP4, RealMapValuesForTheSearch) {
    cDensityMapCCP4 map;
    ASSERT_TRUE(map.load(mapsDir() + "density2.mrc"));
    const std::vector<double> values = map.getValue();
    // Fatal on purpose: the loops below index the vector without further checks.
    ASSERT_EQ(values.size(), 40u * 34u * 47u);
    // Lower faces read 0; interior points read their own voxel.
    double interior = 0.0;
    // Written as i + 1 < 40 to leave out the last layer as well as the first; only points with
    // neighbours on both sides are compared.
    for (unsigned int i = 1; i + 1 < 40; ++i)
        for (unsigned int j = 1; j + 1 < 34; ++j)
            for (unsigned int k = 1; k + 1 < 47; ++k) {
                // The flat index runs fastest along z: (i * ny + j) * nz + k with ny = 34 and nz =
                // 47.
                EXPECT_EQ(values[(i * 34 + j) * 47 + k], map.mData[i][j][k]);
                interior += map.mData[i][j][k];
            }
    double total = 0.0;
    // Checks the face at x = 0 directly. The lower faces in y and z are covered by the total
    // below: this map's minimum is 0, so nothing negative could cancel a value left on them.
    for (unsigned int j = 0; j < 34; ++j)
        for (unsigned int k = 0; k < 47; ++k) EXPECT_EQ(values[j * 47 + k], 0.0);
    for (double v : values) total += v;
    // The upper faces hold no density in this map, so only the interior counts.
    EXPECT_NEAR(total, interior, 1e-9);
}

// The road of a run: the file's values as read, and the search's values of
// any block from them, are those that load and getValue() give, for every
// axis order and byte order and for real maps; the box of the non-zero
// values is the one getValue() shows.
TEST(cDensityMapCCP4, FileValuesGiveTheSearchValuesOfAnyBlock) {
    std::vector<std::string> paths = {mapsDir() + "density2.mrc", mapsDir() + "1ake.mrc",
                                      mapsDir() + "non_zero_origin_map.ccp4"};
    // Four axis orders in two byte orders make eight generated files beside the three real maps.
    const int orders[][3] = {{1, 2, 3}, {3, 2, 1}, {2, 3, 1}, {3, 1, 2}};
    for (auto const& axes : orders)
        for (bool bigEndian : {false, true}) {
            MapFileSpec spec;
            // Different counts along the three axes make a mixed-up axis show as a wrong size or
            // index.
            spec.n[0] = 5;
            spec.n[1] = 4;
            spec.n[2] = 6;
            for (int a = 0; a < 3; ++a) {
                spec.intervals[a] = spec.n[a];
                spec.axes[a] = axes[a];
            }
            spec.bigEndian = bigEndian;
            // The name carries axis order and byte order, such as block_312b.map, because all
            // files must exist together until the second loop loads them.
            paths.push_back(tempPath("block_" + std::to_string(axes[0]) + std::to_string(axes[1]) +
                                     std::to_string(axes[2]) + (bigEndian ? "b" : "l") + ".map"));
            const std::string bytes = spec.bytes();
            // The stream closes at the end of each round, so the files are complete when the
            // second loop opens them.
            std::ofstream out(paths.back(), std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
    for (std::string const& path : paths) {
        SCOPED_TRACE(path);
        // Two ways into the same file: one map loads it fully, the other takes only the header and
        // frame and hands the values to the caller.
        cDensityMapCCP4 loaded, read;
        ASSERT_TRUE(loaded.load(path));
        std::vector<float> fileValues;
        ASSERT_TRUE(read.loadFileValues(path, fileValues));
        // The values went to the caller's vector; the map itself keeps none and needs that vector
        // passed to each later call.
        EXPECT_TRUE(read.mData.empty());
        EXPECT_EQ(read.mGrid.mBBox.mMin, loaded.mGrid.mBBox.mMin);
        EXPECT_EQ(read.mGrid.mBBox.mMax, loaded.mGrid.mBBox.mMax);
        EXPECT_EQ(read.mGrid.mCellDim, loaded.mGrid.mCellDim);
        ASSERT_EQ(fileValues.size(), static_cast<std::size_t>(loaded.mGrid.getTotalSize()));
        EXPECT_EQ(std::make_tuple(read.NC, read.NR, read.NS, read.MAPC, read.MAPR, read.MAPS),
                  std::make_tuple(loaded.NC, loaded.NR, loaded.NS, loaded.MAPC, loaded.MAPR, loaded.MAPS));

        const cGrid& grid = loaded.mGrid;
        const std::vector<double> search = loaded.getValue();
        const cDensityMapCCP4::Counts whole{{grid.nx, grid.ny, grid.nz}};
        // A block that covers the whole grid must equal getValue(), including the zeros on the
        // faces.
        EXPECT_EQ(read.getValueBlock(fileValues, {{0, 0, 0}}, whole), search);
        const cDensityMapCCP4::Index offset{{1, 2, 0}};
        // The block ends one point before the last on each axis: 1 + (nx - 2) - 1 = nx - 2, and
        // likewise ny - 2 and nz - 2. The smallest count that occurs here is 4, which still leaves
        // a block of at least one point along y.
        const cDensityMapCCP4::Counts counts{{grid.nx - 2, grid.ny - 3, grid.nz - 1}};
        const std::vector<double> block = read.getValueBlock(fileValues, offset, counts);
        for (unsigned a = 0; a < counts[0]; ++a)
            for (unsigned b = 0; b < counts[1]; ++b)
                for (unsigned c = 0; c < counts[2]; ++c)
                    ASSERT_EQ(block[(a * counts[1] + b) * counts[2] + c],
                              search[static_cast<std::size_t>(grid.indexToFlatIndex(a + 1, b + 2, c))]);

        // Starts with low above and high below any index, so the first non-zero value sets both.
        // Both ends are inclusive.
        cDensityMapCCP4::Index low{{grid.nx, grid.ny, grid.nz}}, high{{-1, -1, -1}};
        for (unsigned i = 0; i < grid.nx; ++i)
            for (unsigned j = 0; j < grid.ny; ++j)
                for (unsigned k = 0; k < grid.nz; ++k) {
                    // Looks at the search's values, not the raw file values, so density on a face
                    // that getValue() reads as 0 does not widen the box.
                    if (search[static_cast<std::size_t>(grid.indexToFlatIndex(i, j, k))] == 0.0) continue;
                    const cDensityMapCCP4::Index at{{i, j, k}};
                    for (int a = 0; a < 3; ++a) {
                        low[a] = std::min(low[a], at[a]);
                        high[a] = std::max(high[a], at[a]);
                    }
                }
        cDensityMapCCP4::Index foundLow, foundHigh;
        // The result also says whether there is any non-zero value; without one the two corners
        // would have no meaning.
        ASSERT_TRUE(read.findNonZeroValueBox(fileValues, foundLow, foundHigh));
        EXPECT_EQ(foundLow, low);
        EXPECT_EQ(foundHigh, high);
        // Three values cannot belong to this header, so the size is checked even though the block
        // itself is valid.
        EXPECT_THROW(read.getValueBlock(std::vector<float>(3), offset, counts), std::length_error);
        // A block that leaves the grid would read beyond the file's values.
        cDensityMapCCP4::Index beyond = offset;
        // For a block of nx - 2 points the start becomes 3 and the last index 3 + (nx - 2) - 1 =
        // nx, just one past the grid. The cast makes the subtraction signed, to match the index
        // type.
        beyond[0] = static_cast<std::int64_t>(read.mGrid.nx) - counts[0] + 1;
        EXPECT_THROW(read.getValueBlock(fileValues, beyond, counts), std::out_of_range);
        // The lower bound is tested separately: a negative start is refused rather than clipped to
        // the grid.
        EXPECT_THROW(read.getValueBlock(fileValues, {{-1, 0, 0}}, counts), std::out_of_range);
    }
}
