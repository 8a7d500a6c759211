/*
 * Verifies the element table that a cPeriodicTable fills on construction: its size, sample radii
 * and masses, and how symbols become integer keys. Rows are reached through elementKey, and
 * filling the table again must leave existing rows alone.
 */
#include <gtest/gtest.h>

#include "PDB/cPeriodicTable.h"

TEST(cPeriodicTable, RadiiAndMassesOfKnownElements) {
    cPeriodicTable table;
    EXPECT_EQ(table.mTable.size(), 111u);
    struct Case {
        char const* symbol;
        float radius, mass;
    } cases[] = {{"H", 1.2f, 1.00794f},    {"C", 1.7f, 12.0107f},   {"Ca", 1.2f, 40.078f},
                 {"Cl", 1.75f, 35.453f},   {"As", 1.85f, 74.9216f}, {"Zn", 1.39f, 65.409f},
                 {"U", 1.86f, 238.02892f}, {"Rg", 2.0f, 272.0f}};
    for (auto const& c : cases) {
        auto row = table.mTable.find(cPeriodicTable::elementKey(c.symbol));
        ASSERT_NE(row, table.mTable.end()) << c.symbol;
        EXPECT_EQ(row->second.mVdwRadius, c.radius) << c.symbol;
        EXPECT_EQ(row->second.mAtomicMass, c.mass) << c.symbol;
    }
}

TEST(cPeriodicTable, KeysAndAbsentSymbols) {
    // The key is the first character times 256 plus the second, or plus 0 if there is none: 'C' is
    // 67, so 67 * 256 = 17152, and 'a' adds 97 for 17249. Case therefore matters, and "CA" is not
    // calcium.
    EXPECT_EQ(cPeriodicTable::elementKey("C"), 17152);
    EXPECT_EQ(cPeriodicTable::elementKey("Ca"), 17249);
    cPeriodicTable table;
    for (char const* symbol : {"CA", "X", "", "c", "Cb"})
        EXPECT_EQ(table.mTable.count(cPeriodicTable::elementKey(symbol)), 0u) << symbol;
}

TEST(cPeriodicTable, RefillingKeepsTheRows) {
    cPeriodicTable a, b;
    b.initializePeriodicTableMap();
    ASSERT_EQ(a.mTable.size(), b.mTable.size());
    for (auto const& row : a.mTable) {
        EXPECT_EQ(b.mTable.at(row.first).mVdwRadius, row.second.mVdwRadius);
        EXPECT_EQ(b.mTable.at(row.first).mAtomicMass, row.second.mAtomicMass);
    }
    // A row already present is not overwritten by the refill.
    const int carbon = cPeriodicTable::elementKey("C");
    // Neither number matches carbon's own 1.7 and 12.0107, so an overwrite by the refill would
    // show.
    b.mTable[carbon] = elementInformation{3.5f, 99.0f};
    b.initializePeriodicTableMap();
    EXPECT_EQ(b.mTable.size(), a.mTable.size());
    EXPECT_EQ(b.mTable.at(carbon).mVdwRadius, 3.5f);
    EXPECT_EQ(b.mTable.at(carbon).mAtomicMass, 99.0f);
}
