/*
 * Holds the fixed-width number and atom line formatters to what snprintf prints for the same
 * input, byte for byte, and expects a refusal where printf would need more columns. Single numbers
 * go through expectLikePrintf or an inline comparison; whole lines are compared with
 * pdbtest::printfAtomLine. A refused atom must also get a message from atomLineOverflow, and a
 * written one an empty string. The random tests use fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "PDB/AtomLineFormat.h"
#include "PDBTestSupport.h"

namespace {

// What printf writes, and whether the formatter must reproduce it: only a
// finite number within its columns is written.
void expectLikePrintf(double value, int width, int decimals) {
    // The longest text is that of -DBL_MAX with three decimals: a sign, 309 digits, the point and
    // the decimals, 314 characters in all.
    char expected[400];
    const int length = std::snprintf(expected, sizeof(expected), "%*.*f", width, decimals, value);
    char out[32];
    // The filler shows a write past the last column. The formatter is not expected to add a
    // terminator, which is why the comparison below takes exactly width characters.
    std::memset(out, '#', sizeof(out));
    const bool written = formatFixedColumns(out, value, width, decimals);
    // printf pads short numbers, so its length is never below width and a larger one means
    // overflow: 9999.9996 as %8.3f becomes 10000.000, nine characters. The isfinite test is needed
    // because a padded "nan" would also have the right length.
    const bool fits = std::isfinite(value) && length == width;
    ASSERT_EQ(written, fits) << "%" << width << "." << decimals << "f of " << expected;
    if (fits) {
        ASSERT_EQ(std::string(out, static_cast<std::size_t>(width)), std::string(expected))
            << std::hexfloat << value;
        EXPECT_EQ(out[width], '#') << "wrote beyond its columns";
    }
}

// A text of 0 to max characters drawn from letters, digits and blanks.
void randomField(std::mt19937_64& rng, char* field, int max) {
    static char const kCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcz0123456789' ";
    // The modulus is max + 1 so that both the empty and the full-length text occur; field
    // therefore needs room for max + 1 characters with the terminator.
    const int length = static_cast<int>(rng() % static_cast<unsigned>(max + 1));
    for (int i = 0; i < length; ++i) field[i] = kCharacters[rng() % (sizeof(kCharacters) - 1)];
    field[length] = '\0';
}

}  // namespace

// The signs of zeros and of tiny negatives count as well: printf gives -0.000 for both -0.0 and
// -0.0004999 at three decimals, and the formatter has to keep that minus. Exact halves show the
// tie rule: 0.0625 becomes 0.062 but 0.1875 becomes 0.188.
TEST(AtomLineFormat, FixedPointEdgeCasesMatchPrintf) {
    const double tiny = std::numeric_limits<double>::denorm_min();
    const std::vector<double> values = {
        0.0, -0.0, 0.0005, -0.0005, 0.0004999, -0.0004999, 0.0015, 0.0025, -0.0025, 0.005, 0.015, 0.125, 0.375,
        // Halves that are exact in binary round to the even neighbour.
        0.0625, 0.1875, -0.0625, 2.5, 3.5, -2.5, 1.25, 1.75, 1023.9375, -999.9375,
        // The ends of the 8.3 and 6.2 fields.
        9999.999, 9999.9994, 9999.9995, 9999.9996, 10000.0, -999.999, -999.9994, -999.9995, -999.9996, -1000.0,
        999.99, 999.994, 999.995, 999.996, -99.99, -99.994, -99.995, -99.996, -100.0, 1e-300, -1e-300, tiny,
        -tiny, DBL_MIN, 4503599627370496.0, 9007199254740993.0, 1e15, 1e300, DBL_MAX, -DBL_MAX,
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 123.4567, -76.54321,
        1.0 / 3.0, -2.0 / 3.0, 0.1, 0.7, 8191.99951171875};
    for (double v : values)
        for (int width : {6, 8})
            for (int decimals = 0; decimals <= 3; ++decimals) expectLikePrintf(v, width, decimals);
}

TEST(AtomLineFormat, FixedPointOfManyValuesMatchesPrintf) {
    std::mt19937_64 rng(20240611);
    // The range passes both ends of the 8.3 field, -999.999 and 9999.999, so that refusals are
    // drawn as well as written numbers.
    std::uniform_real_distribution<double> coordinate(-1200.0, 10200.0), small(-2.0, 2.0);
    std::uniform_int_distribution<int> thousandths(-1000000, 10000000);
    for (int i = 0; i < 60000; ++i) {
        // Any bit pattern; values near 0 and within the columns; numbers of
        // thousandths and halves of them, where rounding is decided, and
        // their neighbours.
        std::uint64_t bits = rng();
        double any;
        // Copying the bytes turns the random bits into a double without breaking the aliasing
        // rules; the result may be a NaN, an infinity or a subnormal.
        std::memcpy(&any, &bits, sizeof(any));
        // An odd number of two-thousandths lies midway between two thousandths: 1234 gives 2469 /
        // 2000 = 1.2345. Most such values are not exact in binary, so the stored double decides
        // which way printf rounds.
        const double half = (2.0 * thousandths(rng) + 1.0) / 2000.0;
        const double candidates[] = {any,
                                     coordinate(rng),
                                     small(rng),
                                     half,
                                     std::nextafter(half, 0.0),
                                     std::nextafter(half, 1e9),
                                     thousandths(rng) / 1000.0,
                                     static_cast<double>(static_cast<float>(coordinate(rng) / 10.0))};
        for (double v : candidates) {
            expectLikePrintf(v, 8, 3);
            expectLikePrintf(v, 6, 2);
        }
        // A failed ASSERT inside expectLikePrintf leaves only that helper, so the loop has to stop
        // itself or it would go on after the first mismatch.
        if (HasFatalFailure()) return;
    }
}

TEST(AtomLineFormat, IntegersMatchPrintf) {
    const std::vector<long long> values = {0,        1,          -1,      9,       -9,      99999,   100000, -9999,
                                           -10000,   9999,       10000,   -999,    -1000,   12345,   INT_MAX, INT_MIN,
                                           LLONG_MAX, LLONG_MIN, 1000000, -100000, 4294967296LL};
    for (long long v : values)
        for (int width : {4, 5}) {
            char expected[32];
            const int length = std::snprintf(expected, sizeof(expected), "%*lld", width, v);
            char out[16];
            const bool written = formatIntegerColumns(out, v, width);
            // The minus sign takes a column: -999 fits four, -1000 needs five, and -10000 is
            // refused at both widths.
            ASSERT_EQ(written, length == width) << v;
            if (written) {
                EXPECT_EQ(std::string(out, static_cast<std::size_t>(width)), expected);
            }
        }
}

// Random atoms, every column field varied, against the printf line: equal
// bytes wherever the line fits, a refusal naming a field wherever it does
// not.
TEST(AtomLineFormat, AtomLinesMatchPrintfOrAreRefused) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> inside(-999.9, 9999.9), outside(-1100.0, 10100.0);
    std::uniform_real_distribution<float> factor(-120.0f, 1100.0f);
    std::uniform_int_distribution<int> serial(-12000, 120000), residue(-1200, 12000);
    int refused = 0;
    for (int i = 0; i < 100000; ++i) {
        cPDBAtom a;
        randomField(rng, a.mAtomName, 4);
        randomField(rng, a.mAltLoc, 1);
        randomField(rng, a.mResidueName, 3);
        randomField(rng, a.mChainId, 1);
        randomField(rng, a.mInsertionCode, 1);
        randomField(rng, a.mSegmentId, 4);
        randomField(rng, a.mElement, 2);
        // About one atom in four draws its numbers from ranges that pass the column limits. The
        // others stay within them, and the text fields never exceed their columns, so refusals
        // come from wide atoms alone.
        const bool wide = rng() % 4 == 0;
        a.mSerial = wide ? serial(rng) : static_cast<int>(rng() % 100000);
        a.mResidueSeq = wide ? residue(rng) : static_cast<int>(rng() % 10000);
        a.mOccupancy = wide ? factor(rng) : static_cast<float>(rng() % 100) / 100.0f;
        a.mTempFactor = wide ? factor(rng) : static_cast<float>(rng() % 99999) / 100.0f;
        const cVector3 p = wide ? cVector3(outside(rng), outside(rng), outside(rng))
                                : cVector3(inside(rng), inside(rng), inside(rng));

        const std::string expected = pdbtest::printfAtomLine(a, p);
        // One byte more than the line holds a marker that must survive refused calls too. The
        // expected text ends in a newline, so ATOM_LINE_LENGTH has to count it.
        char line[ATOM_LINE_LENGTH + 1];
        line[ATOM_LINE_LENGTH] = '#';
        const bool written = formatAtomLine(a, p, line);
        // No printf field can come out narrower than its columns, so one overflow cannot be hidden
        // by another field and equal size means that every field fits.
        ASSERT_EQ(written, expected.size() == ATOM_LINE_LENGTH) << expected;
        ASSERT_EQ(line[ATOM_LINE_LENGTH], '#');
        if (written) {
            ASSERT_EQ(std::string(line, ATOM_LINE_LENGTH), expected);
            ASSERT_EQ(atomLineOverflow(a, p), "");
        } else {
            ++refused;
            // All numbers drawn here are finite, so the separate message for non-finite
            // coordinates cannot be the answer.
            ASSERT_NE(atomLineOverflow(a, p).find("does not fit columns"), std::string::npos) << expected;
        }
    }
    // Both kinds were met.
    EXPECT_GT(refused, 1000);
    EXPECT_LT(refused, 90000);
}

TEST(AtomLineFormat, RefusalsNameTheFieldAndItsColumns) {
    cPDBAtom a = pdbtest::makeAtom("CA", "GLY", 12, 'A', 1.5, -2.25, 30.125);
    // makeAtom does not assign the serial number; one that fits leaves the edited field as the
    // reason for the refusal.
    a.mSerial = 7;
    struct Case {
        char const* name;
        void (*edit)(cPDBAtom&, cVector3&);
        char const* why;
    };
    // The messages quote the number as rounded for its field, so y = 9999.9996 is reported as
    // 10000.000. A NaN gets its own wording without columns, since width is not its problem.
    const Case cases[] = {
        {"x", [](cPDBAtom&, cVector3& p) { p.x = -1064.25; },
         "x coordinate -1064.250 does not fit columns 31-38 of a PDB ATOM line"},
        {"y", [](cPDBAtom&, cVector3& p) { p.y = 9999.9996; },
         "y coordinate 10000.000 does not fit columns 39-46 of a PDB ATOM line"},
        {"z", [](cPDBAtom&, cVector3& p) { p.z = std::nan(""); }, "z coordinate nan is not a finite number"},
        {"serial", [](cPDBAtom& atom, cVector3&) { atom.mSerial = 100000; },
         "serial number 100000 does not fit columns 7-11 of a PDB ATOM line"},
        {"residue", [](cPDBAtom& atom, cVector3&) { atom.mResidueSeq = -1000; },
         "residue number -1000 does not fit columns 23-26 of a PDB ATOM line"},
        {"occupancy", [](cPDBAtom& atom, cVector3&) { atom.mOccupancy = 1000.0f; },
         "occupancy 1000.00 does not fit columns 55-60 of a PDB ATOM line"},
        {"temperature", [](cPDBAtom& atom, cVector3&) { atom.mTempFactor = -100.0f; },
         "temperature factor -100.00 does not fit columns 61-66 of a PDB ATOM line"},
    };
    for (Case const& c : cases) {
        // Fresh copies keep one case's edit out of the next. Coordinate edits change only p, not
        // atom.mPosition, so the refusal must come from the position passed in.
        cPDBAtom atom = a;
        cVector3 p = a.mPosition;
        c.edit(atom, p);
        char line[ATOM_LINE_LENGTH];
        EXPECT_FALSE(formatAtomLine(atom, p, line)) << c.name;
        EXPECT_EQ(atomLineOverflow(atom, p), c.why) << c.name;
    }
}
