#ifndef VARNELO_NMAENGINE_BONDLIST_H
#define VARNELO_NMAENGINE_BONDLIST_H

#include <array>
#include <string>
#include <vector>

#include "Math/cVector3.h"
#include "PDB/cPDBAtom.h"

class NormalModeEngine;

// One covalent bond between the atoms of indices mFirst < mSecond.
struct BondedPair {
    int mFirst;
    int mSecond;
    double mMaxLengthSquared;  // beyond it the bond counts as broken
    double mRestLength;
    double mCurrentLength;  // the rest length until the atoms move

    BondedPair(int first, int second, double maxLengthSquared, double restLength)
        : mFirst(first),
          mSecond(second),
          mMaxLengthSquared(maxLengthSquared),
          mRestLength(restLength),
          mCurrentLength(restLength) {}
};

// The angle at mVertex between the bonds to mFirst and mSecond.
struct BondedAngle {
    int mFirst;
    int mVertex;
    int mSecond;
    double mRestAngle;  // radians

    BondedAngle(int first, int vertex, int second, double restAngle)
        : mFirst(first), mVertex(vertex), mSecond(second), mRestAngle(restAngle) {}
};

// Harmonic constants of the bond and angle energies.
struct BondedParams {
    double mBondStiffness;
    double mAngleStiffness;

    BondedParams() : mBondStiffness(10.0), mAngleStiffness(1.0) {}
};

// The covalent bonds of a structure, found from distances, radii and residue
// bookkeeping, with the bond angles of the bond graph.  As the atoms move,
// updateAtomPosition keeps harmonic bond and angle energies about the rest
// geometry and the current bond lengths, from which the bonds stretched
// beyond their maximum length count as broken.
//
// Atom indices are the atoms' mIndex values, their places in the atom array;
// the positions of an update must come in that same order.
class BondList {
public:
    // The squared maximum length of a bond between a and b at the given
    // squared distance, 0 when they are not bonded.  Water, chain, hydrogen,
    // alternate location, sequence, distance and disulfide rules, in that
    // order; the first that decides wins.
    static double checkForCovalentBond(const cPDBAtom& a, const cPDBAtom& b,
                                       double squaredDistance);
    // The angle at vertex between a and b, in [0, pi] even when rounding
    // takes the cosine of a nearly straight triple past -1 or 1.
    static double computeAngle(const cVector3& a, const cVector3& vertex, const cVector3& b);

    // Bonds and angles of the atoms, whose pairs are searched within the
    // cutoff (which must exceed the longest bond, about 2.2 angstroms for
    // sulfur).  Throws std::invalid_argument when an atom's mIndex is not a
    // place in the array or the cutoff cannot make a cell grid.
    BondList(std::vector<cPDBAtom>& atoms, double cutoff);
    // Bonds only, from the pairs of a cell grid.
    explicit BondList(const cPDBAtom::cNeighbourList& pairs);
    ~BondList();

    // New current lengths and energies; throws std::out_of_range when an
    // index of the list has no entry.
    void updateAtomPosition(const std::vector<cPDBAtom>& atoms);
    void updateAtomPosition(const std::vector<std::array<double, 3>>& positions);

    bool hasBrokenBonds() const;
    unsigned int getBrokenBondCount() const;
    // Per bond, how far it is stretched beyond its maximum length (0 when
    // it is not broken).
    void getBrokenBondSeverity(std::vector<double>& out) const;
    std::vector<double> getBrokenBondSeverity() const;

    std::vector<BondedPair> mBonds;
    std::vector<BondedAngle> mAngles;
    double mBondEnergy = 0.0;
    double mAngleEnergy = 0.0;
    BondedParams mParams;

private:
    // Appends the bonds of the pairs in pair order; with neighbours, also
    // each pair's second atom to the bonded neighbours of its first.
    void addBonds(const cPDBAtom::cNeighbourList& pairs, std::vector<std::vector<int>>* neighbours);
    void addAngles(const std::vector<cPDBAtom>& atoms,
                   const std::vector<std::vector<int>>& neighbours);
    template <typename PositionOf>
    void updateEnergies(PositionOf positionOf);
};

// How far the modes can deform the structure before bonds break: for every
// mode i of the engine, writes prefix + "_mode_" + (i + 1) + ".dat", 100
// lines of a sine sweep of amplitude amplitudes[i] along mode i from the
// given positions: the amplitude reached, the broken-bond count, the
// minimum, maximum and mean severity (0 without bonds), the angle and the
// bond energy.  A file that cannot be written is reported on standard error
// with a line starting "Error: " and the sweep goes on with the other modes;
// it then returns false.  Needs one amplitude per mode and the engine's
// modes of these atoms (std::invalid_argument otherwise).
bool printBondBreak(const std::vector<double>& amplitudes, const NormalModeEngine& engine,
                    const std::vector<cPDBAtom>& atoms, double cutoff, const std::string& prefix);

#endif
