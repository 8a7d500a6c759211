#ifndef VARNELO_PDB_ATOMLISTCONVERSIONS_H
#define VARNELO_PDB_ATOMLISTCONVERSIONS_H

#include <armadillo>
#include <array>
#include <map>
#include <vector>

#include "PDB/cPDBAtom.h"

// Position containers and flags of an atom list, in atom order.  The filling
// forms resize `out` to the atom count.

// Entry i = x, y, z of atom i (angstroms).
void pdbAtoms2Positions(std::vector<cPDBAtom> const& atoms,
                        std::vector<std::array<double, 3>>& out);
std::vector<std::array<double, 3>> pdbAtoms2Positions(std::vector<cPDBAtom> const& atoms);

// Column x0, y0, z0, x1, y1, z1, ... (3N entries).
void pdbAtoms2armavec(std::vector<cPDBAtom> const& atoms, arma::Col<double>& out);
arma::Col<double> pdbAtoms2armavec(std::vector<cPDBAtom> const& atoms);

// Entry i = atoms[i].isCA().
void pdbAtoms2IsCA(std::vector<cPDBAtom> const& atoms, std::vector<bool>& out);
std::vector<bool> pdbAtoms2IsCA(std::vector<cPDBAtom> const& atoms);

// Pairs the atoms of two structures by atom name.  The i-th entries of a and
// b (in key order; keys are not compared) are matched until either map runs
// out: every atom x of a's list and y of b's list with equal names gives the
// pair (x, y), appended to outA and outB in the order of the longer list
// (b's when both are equally long).  Repeated names give every combination.
void reorderAtomList(std::map<unsigned, std::vector<cPDBAtom const*>> const& a,
                     std::map<unsigned, std::vector<cPDBAtom const*>> const& b,
                     std::vector<cPDBAtom const*>& outA, std::vector<cPDBAtom const*>& outB);

#endif
