/*
 * Fills the residue mass table once, during static initialisation, so a static initialiser in
 * another source file may run before it is ready.
 */
#include "Application/Data.h"

const Data::MassTable Data::blockMasses = Data::initBlockMasses();

Data::MassTable Data::initBlockMasses() {
    MassTable masses;
    // The map keeps the key's pointer, not its characters; string literals work as keys because
    // they last as long as the program.
    masses["ALA"] = 71.0788;
    masses["CYS"] = 103.1388;
    masses["ASP"] = 115.0886;
    masses["GLU"] = 129.1155;
    masses["PHE"] = 147.1766;
    masses["GLY"] = 57.0519;
    masses["HIS"] = 137.1411;
    masses["ILE"] = 113.1594;
    masses["LYS"] = 128.1741;
    masses["LEU"] = 113.1594;
    masses["MET"] = 131.1986;
    masses["ASN"] = 114.1039;
    masses["PYL"] = 255.3172;
    masses["PRO"] = 97.1167;
    masses["GLN"] = 128.1307;
    masses["ARG"] = 156.1875;
    masses["SER"] = 87.0782;
    masses["THR"] = 101.1051;
    masses["SEC"] = 150.0388;
    masses["VAL"] = 99.1326;
    masses["TRP"] = 186.2132;
    masses["TYR"] = 163.176;
    return masses;
}
