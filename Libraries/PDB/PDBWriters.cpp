#include "PDB/PDBWriters.h"

namespace {

bool displacementFits(char const* path, arma::Col<double> const& d, int n) {
    if (n <= 0 || d.n_elem >= 3 * static_cast<arma::uword>(n)) return true;
    std::fprintf(
        stderr, "Error: displacement of %llu values for %d atoms (%llu needed); %s not written\n",
        static_cast<unsigned long long>(d.n_elem), n, 3ULL * static_cast<unsigned>(n), path);
    return false;
}

// Opens the output when none is given, writes atom i at position(i), and
// closes what it opened.
template <typename tPosition>
bool writeAtoms(char const* path, cPDBAtom const* atoms, int n, FILE* file, tPosition position) {
    FILE* out = file;
    if (!out) {
        out = std::fopen(path, "w");
        if (!out) {
            std::fprintf(stderr, "Error: could not open pdb file %s for writing\n", path);
            return false;
        }
    }
    bool written = true;
    for (int i = 0; i < n && written; ++i) {
        cPDBAtom copy(atoms[i]);
        copy.mPosition = position(i);
        written = writeLinePDB(out, &copy);
    }
    if (!file && std::fclose(out) != 0) written = false;
    if (!written) std::fprintf(stderr, "Error: could not write pdb file %s\n", path);
    return written;
}

cVector3 displacement(arma::Col<double> const& d, int i) {
    const arma::uword k = 3 * static_cast<arma::uword>(i);
    return cVector3(d(k), d(k + 1), d(k + 2));
}

}  // namespace

bool writeLinePDB(FILE* file, cPDBAtom* atom) { return atom->toFile(file) >= 0; }

bool writePDB(char const* path, cPDBAtom const* atoms, int n, FILE* file) {
    return writeAtoms(path, atoms, n, file, [&](int i) { return atoms[i].mPosition; });
}

bool writePDB(char const* path, cPDBAtom const* atoms, int n, arma::Col<double> const& d,
              FILE* file) {
    if (!displacementFits(path, d, n)) return false;
    return writeAtoms(path, atoms, n, file,
                      [&](int i) { return atoms[i].mPosition + displacement(d, i); });
}

bool writePDB(char const* path, cPDBAtom const* atoms, int n, cVector3 const& t1,
              cVector3 const& t2, cMatrix33 const& R1, cMatrix33 const& R2,
              arma::Col<double> const& d, cVector3 const& c, FILE* file) {
    if (!displacementFits(path, d, n)) return false;
    const cMatrix33 R = R1 * R2;
    return writeAtoms(path, atoms, n, file, [&](int i) {
        return R * (atoms[i].mPosition - c) + R1 * (t1 + t2 + displacement(d, i)) + c;
    });
}
