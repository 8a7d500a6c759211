/*
 * Writes displaced copies of atoms one by one, combining a linearised rotation, a per-atom shift
 * and a full rotation R about the centre c, and stops at the first line that fails.
 */
#include "CrossCorrelation/DisplacedStructureWriter.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>

#include "CrossCorrelation/fccf.h"
#include "PDB/AtomLineFormat.h"
#include "PDB/PDBWriters.h"

void writePDB(char const* path, cPDBAtom const* atoms, int n, cVector3 const& a, cVector3 const& b,
              cMatrix33 const& R, arma::Col<double> const& w, arma::Col<double> const& d, cVector3 const& c,
              cVector3 const& e, FILE* file) {
    // A file opened here is closed on every way out, the index errors too.
    std::unique_ptr<FILE, int (*)(FILE*)> owned(nullptr, std::fclose);
    FILE* out = file;
    if (!out) {
        // Only a file opened here is handed to owned; the caller's stays out of it and so remains
        // open.
        owned.reset(std::fopen(path, "w"));
        if (!owned) {
            std::cerr << "[ERROR] couldn't create the file " << path << std::endl;
            return;
        }
        out = owned.get();
    }
    // Reached after the file is opened, so zero atoms still leave an empty file at path.
    if (n <= 0) return;
    const std::array<double, 3> centre{c.x, c.y, c.z};
    const arma::Col<double> increments{w(0), w(1), w(2)};
    for (int k = 0; k < n; ++k) {
        const cVector3& p = atoms[k].mPosition;
        const arma::Mat<double> B = fccf::getRotationDoffMatrix({p.x, p.y, p.z}, centre);
        const arma::Col<double> u = B * increments;
        const arma::uword i = 3 * static_cast<arma::uword>(k);
        const cVector3 dk(d(i), d(i + 1), d(i + 2));
        cPDBAtom copy(atoms[k]);
        // R acts on everything relative to c, and c + e is added unrotated. With R a quarter turn
        // about z, c = (1, 0, 0), p = (2, 0, 0) and the rest zero, the atom lands at (1, 1, 0).
        copy.mPosition = R * (p - c + a) + R * (b + dk + cVector3(u(0), u(1), u(2))) + c + e;
        if (!writeLinePDB(out, &copy)) {
            // The file keeps the atoms before: a reader sees it end early.
            std::cerr << "Error: could not write pdb file " << path << ": atom " << k + 1 << ": "
                      << (errno == ERANGE ? atomLineOverflow(copy, copy.mPosition) : std::strerror(errno))
                      << std::endl;
            return;
        }
    }
}
