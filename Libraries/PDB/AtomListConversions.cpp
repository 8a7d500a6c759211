/*
 * Copies per-atom data out of atom lists into plain containers and pairs the atoms of two
 * structures by name. Each returning form starts from an empty container and hands it to its
 * filling form, so the conversion itself is written once.
 */
#include "PDB/AtomListConversions.h"

#include <cstring>

void pdbAtoms2Positions(std::vector<cPDBAtom> const& atoms,
                        std::vector<std::array<double, 3>>& out) {
    out.resize(atoms.size());
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        cVector3 const& p = atoms[i].mPosition;
        out[i] = {p.x, p.y, p.z};
    }
}

std::vector<std::array<double, 3>> pdbAtoms2Positions(std::vector<cPDBAtom> const& atoms) {
    std::vector<std::array<double, 3>> out;
    pdbAtoms2Positions(atoms, out);
    return out;
}

void pdbAtoms2armavec(std::vector<cPDBAtom> const& atoms, arma::Col<double>& out) {
    // Sizing discards the old contents without setting new ones; the loop then writes all 3N
    // entries, atom 1 going to entries 3, 4 and 5.
    out.set_size(3 * atoms.size());
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        out(3 * i) = atoms[i].mPosition.x;
        out(3 * i + 1) = atoms[i].mPosition.y;
        out(3 * i + 2) = atoms[i].mPosition.z;
    }
}

arma::Col<double> pdbAtoms2armavec(std::vector<cPDBAtom> const& atoms) {
    arma::Col<double> out;
    pdbAtoms2armavec(atoms, out);
    return out;
}

void pdbAtoms2IsCA(std::vector<cPDBAtom> const& atoms, std::vector<bool>& out) {
    out.resize(atoms.size());
    for (std::size_t i = 0; i < atoms.size(); ++i) out[i] = atoms[i].isCA();
}

std::vector<bool> pdbAtoms2IsCA(std::vector<cPDBAtom> const& atoms) {
    std::vector<bool> out;
    pdbAtoms2IsCA(atoms, out);
    return out;
}

void reorderAtomList(std::map<unsigned, std::vector<cPDBAtom const*>> const& a,
                     std::map<unsigned, std::vector<cPDBAtom const*>> const& b,
                     std::vector<cPDBAtom const*>& outA, std::vector<cPDBAtom const*>& outB) {
    auto ia = a.begin();
    auto ib = b.begin();
    // The maps advance in lockstep by position, so keys {1, 2} against {5, 9} pair 1 with 5 and 2
    // with 9.
    for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
        std::vector<cPDBAtom const*> const& listA = ia->second;
        std::vector<cPDBAtom const*> const& listB = ib->second;
        const bool walkB = listA.size() <= listB.size();
        std::vector<cPDBAtom const*> const& outer = walkB ? listB : listA;
        std::vector<cPDBAtom const*> const& inner = walkB ? listA : listB;
        for (cPDBAtom const* o : outer) {
            for (cPDBAtom const* in : inner) {
                // The scan goes on after a match: two atoms of one name against one give two
                // pairs.
                if (std::strcmp(o->mAtomName, in->mAtomName) != 0) continue;
                // Whichever list is the outer one, outA receives a's atom, so equal indices in
                // outA and outB stay partners.
                outA.push_back(walkB ? in : o);
                outB.push_back(walkB ? o : in);
            }
        }
    }
}
