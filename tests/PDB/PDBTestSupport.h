#ifndef VARNELO_TESTS_PDB_PDBTESTSUPPORT_H
#define VARNELO_TESTS_PDB_PDBTESTSUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "IO/ScratchFiles.h"
#include "PDB/cPDBAtom.h"

namespace pdbtest {

inline std::string dataPath(std::string const& name) {
    return std::string(VARNELO_TEST_DATA_DIR) + "/structures/" + name;
}

// Removes, when the test program ends, the files it wrote.
struct TempFiles {
    std::vector<std::string> paths;
    ~TempFiles() {
        for (std::string const& p : paths) std::remove(p.c_str());
    }
};

// A path in the test temporary directory, unique to this process, removed
// at exit.
inline std::string tempPath(std::string const& name) {
    static TempFiles files;
    const std::string path =
        testing::TempDir() + "pdbtest_" + std::to_string(getpid()) + "_" + name;
    files.paths.push_back(path);
    return path;
}

inline std::string writeTempFile(std::string const& name, std::string const& text) {
    const std::string path = tempPath(name);
    std::ofstream out(path, std::ios::binary);
    out << text;
    return path;
}

// An atom line in the standard columns; `name` is the four columns 13-16.
inline std::string atomLine(char const* record, int serial, char const* name, char alt,
                            char const* residue, char chain, int seq, double x, double y, double z,
                            double occupancy = 1.0, double bFactor = 0.0, char const* segment = "",
                            char const* element = "") {
    char line[128];
    std::snprintf(line, sizeof(line),
                  "%-6s%5d %4s%c%3s %c%4d    %8.3f%8.3f%8.3f%6.2f%6.2f      %-4s%2s", record,
                  serial, name, alt, residue, chain, seq, x, y, z, occupancy, bFactor, segment,
                  element);
    return line;
}

// The ATOM line of an atom at position p as the straightforward printf
// formatting gives it, numbers that need more columns widening the line.
inline std::string printfAtomLine(cPDBAtom const& a, cVector3 const& p) {
    char name[6];
    std::snprintf(name, sizeof(name), std::strlen(a.mAtomName) == 4 ? "%-4s" : " %-3s", a.mAtomName);
    const auto column = [](char const* field) { return field[0] != '\0' ? field[0] : ' '; };
    char line[400];
    std::snprintf(line, sizeof(line), "ATOM  %5d %s%c%3s %c%4d%c   %8.3f%8.3f%8.3f%6.2f%6.2f      %-4s%2s\n",
                  a.mSerial, name, column(a.mAltLoc), a.mResidueName, column(a.mChainId), a.mResidueSeq,
                  column(a.mInsertionCode), p.x, p.y, p.z, static_cast<double>(a.mOccupancy),
                  static_cast<double>(a.mTempFactor), a.mSegmentId, a.mElement);
    return line;
}

inline cPDBAtom makeAtom(char const* name, char const* residue, int seq, char chain, double x,
                         double y, double z, float mass = 12.0f) {
    cPDBAtom::initMaps();
    cPDBAtom::initResCodes();
    cPDBAtom a;
    std::snprintf(a.mAtomName, sizeof(a.mAtomName), "%s", name);
    std::snprintf(a.mResidueName, sizeof(a.mResidueName), "%s", residue);
    a.mResidueType = cPDBAtom::findResType(residue);
    a.mResidueSeq = seq;
    a.mChainId[0] = chain;
    a.mPosition = cVector3(x, y, z);
    a.mMass = mass;
    return a;
}

}  // namespace pdbtest

#endif
