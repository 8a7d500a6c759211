#ifndef VARNELO_APPLICATION_DATA_H
#define VARNELO_APPLICATION_DATA_H

#include <cstring>
#include <map>

// Orders null-terminated strings by their characters (strcmp), so that a
// table keyed by C strings finds a name whatever buffer holds it.
struct DataComparator {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

// Static tables of the application.
class Data {
public:
    using MassTable = std::map<const char*, double, DataComparator>;

    // Residue mass by three-letter residue name (the 20 standard amino acids,
    // selenocysteine SEC and pyrrolysine PYL), in daltons: the mass of the
    // residue within a chain, the free amino acid less one water (PYL's
    // entry is the free amino acid's).  Built before main; read-only.
    static const MassTable blockMasses;

    // The table above, freshly built.
    static MassTable initBlockMasses();
};

#endif
