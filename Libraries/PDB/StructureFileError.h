#ifndef VARNELO_PDB_STRUCTUREFILEERROR_H
#define VARNELO_PDB_STRUCTUREFILEERROR_H

#include <stdexcept>
#include <string>

// A structure file that cannot give a sound list of atoms: not PDB or PQR
// text at all, an atom line whose coordinates cannot be read, or no atom
// left to fit.  The message starts with "Error: " and names the file (and
// the line, where one is at fault); the caller reports it as it stands.
class StructureFileError : public std::runtime_error {
public:
    explicit StructureFileError(const std::string& message) : std::runtime_error(message) {}
};

#endif
