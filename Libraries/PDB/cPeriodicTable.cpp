/*
 * Builds a map from element symbol to van der Waals radius and atomic mass. The constructor fills
 * mTable from a constant list of rows, turning each symbol into an integer with elementKey. A
 * lookup has to form its key with the same function and the same letter case to find the row. The
 * list is shared, while each object holds its own copy of the data in its map.
 */
#include "PDB/cPeriodicTable.h"

namespace {
// The rows are initialized by position: symbol, radius, mass. Swapping the two floats would still
// compile and would exchange the values in the whole table.
struct cElementRow {
    char const* mSymbol;
    float mVdwRadius;
    float mAtomicMass;
};
}  // namespace

cPeriodicTable::cPeriodicTable() { initializePeriodicTableMap(); }

cPeriodicTable::~cPeriodicTable() {}

// "He" gives 72 * 256 + 101 = 18533, and "H" gives 18432 because its second character is the
// terminator. The empty string returns early, since symbol[1] would lie past its end; 0 matches no
// row. The casts matter where char is signed: a negative value would set the high bits of the key.
// Characters after the second are ignored.
int cPeriodicTable::elementKey(char const* symbol) {
    if (symbol[0] == '\0') return 0;
    return (static_cast<unsigned char>(symbol[0]) << 8) | static_cast<unsigned char>(symbol[1]);
}

void cPeriodicTable::initializePeriodicTableMap() {
    // Ordered by atomic number.
    static const cElementRow kRows[] = {
        {"H", 1.2f, 1.00794f},     {"He", 1.4f, 4.0026f},    {"Li", 1.82f, 6.941f},
        {"Be", 2.0f, 9.012182f},   {"B", 2.0f, 10.811f},     {"C", 1.7f, 12.0107f},
        {"N", 1.55f, 14.0067f},    {"O", 1.52f, 15.9994f},   {"F", 1.47f, 18.998404f},
        {"Ne", 1.54f, 20.1797f},   {"Na", 2.27f, 22.98977f}, {"Mg", 1.73f, 24.305f},
        {"Al", 2.0f, 26.981539f},  {"Si", 2.1f, 28.0855f},   {"P", 1.9f, 30.97376f},
        {"S", 1.8f, 32.065f},      {"Cl", 1.75f, 35.453f},   {"Ar", 1.88f, 39.948f},
        {"K", 2.75f, 39.0983f},    {"Ca", 1.2f, 40.078f},    {"Sc", 2.0f, 44.95591f},
        {"Ti", 2.0f, 47.867f},     {"V", 2.0f, 50.9415f},    {"Cr", 2.0f, 51.9961f},
        {"Mn", 2.0f, 54.93805f},   {"Fe", 2.0f, 55.845f},    {"Co", 2.0f, 58.9332f},
        {"Ni", 1.63f, 58.6934f},   {"Cu", 1.4f, 63.546f},    {"Zn", 1.39f, 65.409f},
        {"Ga", 1.07f, 69.723f},    {"Ge", 2.0f, 72.64f},     {"As", 1.85f, 74.9216f},
        {"Se", 1.9f, 78.96f},      {"Br", 1.85f, 79.904f},   {"Kr", 2.02f, 83.798f},
        {"Rb", 2.0f, 85.4678f},    {"Sr", 2.0f, 87.62f},     {"Y", 2.0f, 88.90585f},
        {"Zr", 2.0f, 91.224f},     {"Nb", 2.0f, 92.90638f},  {"Mo", 2.0f, 95.94f},
        {"Tc", 2.0f, 98.0f},       {"Ru", 2.0f, 101.07f},    {"Rh", 2.0f, 102.9055f},
        {"Pd", 1.63f, 106.42f},    {"Ag", 1.72f, 107.8682f}, {"Cd", 1.58f, 112.411f},
        {"In", 1.93f, 114.818f},   {"Sn", 2.17f, 118.71f},   {"Sb", 2.0f, 121.76f},
        {"Te", 2.06f, 127.6f},     {"I", 1.98f, 126.90447f}, {"Xe", 2.16f, 131.293f},
        {"Cs", 2.0f, 132.90546f},  {"Ba", 2.0f, 137.327f},   {"La", 2.0f, 138.9055f},
        {"Ce", 2.0f, 140.116f},    {"Pr", 2.0f, 140.90765f}, {"Nd", 2.0f, 144.24f},
        {"Pm", 2.0f, 145.0f},      {"Sm", 2.0f, 150.36f},    {"Eu", 2.0f, 151.964f},
        {"Gd", 2.0f, 157.25f},     {"Tb", 2.0f, 158.92534f}, {"Dy", 2.0f, 162.5f},
        {"Ho", 2.0f, 164.93031f},  {"Er", 2.0f, 167.259f},   {"Tm", 2.0f, 168.9342f},
        {"Yb", 2.0f, 173.04f},     {"Lu", 2.0f, 174.967f},   {"Hf", 2.0f, 178.49f},
        {"Ta", 2.0f, 180.9479f},   {"W", 2.0f, 183.84f},     {"Re", 2.0f, 186.207f},
        {"Os", 2.0f, 190.23f},     {"Ir", 2.0f, 192.217f},   {"Pt", 1.72f, 195.078f},
        {"Au", 1.66f, 196.96655f}, {"Hg", 1.55f, 200.59f},   {"Tl", 1.96f, 204.3833f},
        {"Pb", 2.02f, 207.2f},     {"Bi", 2.0f, 208.98038f}, {"Po", 2.0f, 209.0f},
        {"At", 2.0f, 210.0f},      {"Rn", 2.0f, 222.0f},     {"Fr", 2.0f, 223.0f},
        {"Ra", 2.0f, 226.0f},      {"Ac", 2.0f, 227.0f},     {"Th", 2.0f, 232.0381f},
        {"Pa", 2.0f, 231.03587f},  {"U", 1.86f, 238.02892f}, {"Np", 2.0f, 237.0f},
        {"Pu", 2.0f, 244.0f},      {"Am", 2.0f, 243.0f},     {"Cm", 2.0f, 247.0f},
        {"Bk", 2.0f, 247.0f},      {"Cf", 2.0f, 251.0f},     {"Es", 2.0f, 252.0f},
        {"Fm", 2.0f, 257.0f},      {"Md", 2.0f, 258.0f},     {"No", 2.0f, 259.0f},
        {"Lr", 2.0f, 262.0f},      {"Rf", 2.0f, 261.0f},     {"Db", 2.0f, 262.0f},
        {"Sg", 2.0f, 266.0f},      {"Bh", 2.0f, 264.0f},     {"Hs", 2.0f, 269.0f},
        {"Mt", 2.0f, 268.0f},      {"Ds", 2.0f, 271.0f},     {"Rg", 2.0f, 272.0f}};
    // insert leaves existing entries alone, so calling this again after changing an entry in
    // mTable does not restore it. The map is ordered by key, so walking it does not follow atomic
    // number.
    for (auto const& row : kRows)
        mTable.insert(
            {elementKey(row.mSymbol), elementInformation{row.mVdwRadius, row.mAtomicMass}});
}
