#ifndef VARNELO_PDB_CPERIODICTABLE_H
#define VARNELO_PDB_CPERIODICTABLE_H

#include <map>

struct elementInformation {
    float mVdwRadius;  // angstroms
    float mAtomicMass;
};

// Van der Waals radius and atomic mass of the elements H to Rg.  Rows are
// keyed by elementKey of the symbol written as in the periodic table ("C",
// "Ca"); a symbol in any other case ("CA") has no row.
class cPeriodicTable {
public:
    cPeriodicTable();
    ~cPeriodicTable();

    // Inserts the 111 rows; a key already present keeps its row.
    void initializePeriodicTableMap();

    // The code of the first character shifted left by 8 bits, or-ed with the
    // code of the second (0 for a one-letter symbol): C is 17152, Ca 17249.
    static int elementKey(char const* symbol);

    std::map<int, elementInformation> mTable;
};

#endif
