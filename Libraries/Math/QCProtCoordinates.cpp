/*
 * Moves selected points or atom positions between per-point records and the component-wise arrays.
 * A set is allocated, filled by std2qcprot, read back by qcprot2std and then deleted. The index
 * list alone ties element k to its point, so copying back needs the same list in the same order.
 */
#include "Math/QCProtCoordinates.h"

// Only the record's position is read and written here, so the Math library
// needs the header of the atom record but not the PDB library's code.
#include "PDB/cPDBAtom.h"

double** new_qcprotAtoms(unsigned long n) {
    // The pointers start as null so that, when a later allocation throws, delete_qcprotAtoms can
    // free the partly built set.
    double** coords = new double*[3]{nullptr, nullptr, nullptr};
    try {
        for (int c = 0; c < 3; ++c) coords[c] = new double[n];
    } catch (...) {
        delete_qcprotAtoms(coords);
        throw;
    }
    return coords;
}

void delete_qcprotAtoms(double** coords) {
    if (!coords) return;
    for (int c = 0; c < 3; ++c) delete[] coords[c];
    delete[] coords;
}

void std2qcprot(std::vector<std::array<double, 3>> const& points, std::list<int> const& indices,
                double** coords) {
    unsigned long k = 0;
    for (int i : indices) {
        for (int c = 0; c < 3; ++c) coords[c][k] = points[i][c];
        ++k;
    }
}

void std2qcprot(std::vector<cPDBAtom> const& atoms, std::list<int> const& indices,
                double** coords) {
    unsigned long k = 0;
    for (int i : indices) {
        cVector3 const& p = atoms[i].mPosition;
        coords[0][k] = p.x;
        coords[1][k] = p.y;
        coords[2][k] = p.z;
        ++k;
    }
}

void qcprot2std(double const* const* coords, std::list<int> const& indices,
                std::vector<std::array<double, 3>>& points) {
    unsigned long k = 0;
    // An index listed twice is written twice, and the later element stays.
    for (int i : indices) {
        for (int c = 0; c < 3; ++c) points[i][c] = coords[c][k];
        ++k;
    }
}

void qcprot2std(double const* const* coords, std::list<int> const& indices,
                std::vector<cPDBAtom>& atoms) {
    unsigned long k = 0;
    for (int i : indices) {
        atoms[i].mPosition = cVector3(coords[0][k], coords[1][k], coords[2][k]);
        ++k;
    }
}
