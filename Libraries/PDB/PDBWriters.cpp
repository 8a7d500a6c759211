/*
 * Writes atom lists as ATOM lines, with positions taken as stored, displaced, or moved rigidly and
 * displaced. Each writePDB form supplies only a function from atom index to position; the shared
 * helpers format the whole text in memory first and then hand it to an open stream or a result
 * file. Because formatting comes before output, a number that does not fit its columns leaves the
 * destination untouched.
 */
#include "PDB/PDBWriters.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "IO/cResultFile.h"
#include "PDB/AtomLineFormat.h"

namespace {

bool displacementFits(char const* path, arma::Col<double> const& d, int n) {
    // The test of n comes first because a negative n cast to unsigned would demand a huge column.
    // For 10 atoms, 30 values suffice and extra ones are ignored.
    if (n <= 0 || d.n_elem >= 3 * static_cast<arma::uword>(n)) return true;
    std::fprintf(
        stderr, "Error: displacement of %llu values for %d atoms (%llu needed); %s not written\n",
        static_cast<unsigned long long>(d.n_elem), n, 3ULL * static_cast<unsigned>(n), path);
    return false;
}

void reportUnwritten(char const* path, std::string const& cause) {
    std::fprintf(stderr, "Error: could not write pdb file %s: %s\n", path, cause.c_str());
}

// Formats atom i at position(i) for every atom into text; a line that does
// not fit its columns is reported and stops the formatting.
template <typename tPosition>
bool formatAtoms(char const* path, cPDBAtom const* atoms, int n, tPosition position, std::string& text) {
    // Lines have a fixed length, so atom i is formatted in place at offset 79 i: atom 2 starts at
    // byte 158. A negative n gives an empty text.
    text.assign(static_cast<std::size_t>(std::max(n, 0)) * ATOM_LINE_LENGTH, ' ');
    for (int i = 0; i < n; ++i) {
        const cVector3 p = position(i);
        if (!formatAtomLine(atoms[i], p, &text[static_cast<std::size_t>(i) * ATOM_LINE_LENGTH])) {
            // Atoms are counted from 1 in the message, and the reason is worked out only after a
            // refusal.
            reportUnwritten(path, "atom " + std::to_string(i + 1) + ": " + atomLineOverflow(atoms[i], p));
            return false;
        }
    }
    return true;
}

// Makes text the whole of out and finishes it.
bool finishWith(cResultFile& out, std::string const& text) {
    out.write(text.data(), text.size());
    if (out.finish()) return true;
    reportUnwritten(out.path().c_str(), out.error());
    return false;
}

// Appends the lines to the given file or, without one, makes them the whole
// of path.  A line that does not fit its columns stops the writer before
// anything is written.
template <typename tPosition>
bool writeAtoms(char const* path, cPDBAtom const* atoms, int n, FILE* file, tPosition position) {
    std::string text;
    if (!formatAtoms(path, atoms, n, position, text)) return false;
    if (file) {
        // An empty text also succeeds here, since zero bytes written equals its size.
        if (std::fwrite(text.data(), 1, text.size(), file) == text.size()) return true;
        reportUnwritten(path, std::generic_category().message(errno));
        return false;
    }
    cResultFile out(path);
    if (!finishWith(out, text)) return false;
    // The result file must be finished before it is committed; a failure of either step is
    // reported with the cause that the result file holds.
    if (out.commit()) return true;
    reportUnwritten(path, out.error());
    return false;
}

// Reads three consecutive values, so callers first check the column's length with
// displacementFits.
cVector3 displacement(arma::Col<double> const& d, int i) {
    const arma::uword k = 3 * static_cast<arma::uword>(i);
    return cVector3(d(k), d(k + 1), d(k + 2));
}

}  // namespace

bool writeLinePDB(FILE* file, cPDBAtom* atom) { return atom->toFile(file) >= 0; }

bool writePDB(char const* path, cPDBAtom const* atoms, int n, FILE* file) {
    return writeAtoms(path, atoms, n, file, [&](int i) { return atoms[i].mPosition; });
}

bool writePDB(cResultFile& out, cPDBAtom const* atoms, int n) {
    std::string text;
    // The && keeps a refused line from reaching out, which is then neither written nor finished.
    return formatAtoms(out.path().c_str(), atoms, n, [&](int i) { return atoms[i].mPosition; }, text) &&
           finishWith(out, text);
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
    // The product is the same for every atom, so it is formed once outside the per-atom function.
    const cMatrix33 R = R1 * R2;
    return writeAtoms(path, atoms, n, file, [&](int i) {
        // Equals R1 (R2 (p - c) + t1 + t2 + d_i) + c: rotate by R2 about c, shift, then rotate by
        // R1 about c. The shifts are therefore turned by R1 but not by R2.
        return R * (atoms[i].mPosition - c) + R1 * (t1 + t2 + displacement(d, i)) + c;
    });
}
