/*
 * Finds covalent bonds and bond angles among atoms and measures their strain as the atoms move.
 * Both constructors pass grid pairs through checkForCovalentBond; the one that takes atoms also
 * derives angles from the neighbours found. updateAtomPosition has to follow every move, because
 * it refreshes the lengths and energies that the broken-bond queries and the sweep lines read.
 * printBondBreak runs that cycle over the frames of each mode and writes one file per mode.
 */
#include "NMAEngine/BondList.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <stdexcept>

#include "NMAEngine/NormalModeEngine.h"
#include "PDB/cAtomGrid.h"

namespace {
// (1.1 angstrom)^2: the bond length limit of water atoms and of hydrogens.
constexpr double kShortBondSquared = 1.21;
// Atoms closer than 0.1 angstrom are the same atom twice, not a bond.
constexpr double kSameSpotSquared = 0.01;

bool isWaterResidue(const cPDBAtom& atom) { return atom.mResidueType == PDBResType::eWater; }

// The atom's alternate location, '\0' for none (characters below 'A').
char alternateLocation(const cPDBAtom& atom) {
    return atom.mAltLoc[0] < 'A' ? '\0' : atom.mAltLoc[0];
}

// Compares two characters only, so any name that begins with SG matches.
bool isDisulfideSulfur(const cPDBAtom& atom) { return std::strncmp(atom.mAtomName, "SG", 2) == 0; }

cVector3 toVector(const std::array<double, 3>& p) { return cVector3(p[0], p[1], p[2]); }
}  // namespace

// Returns the squared length up to which the pair counts as bonded, or 0 for no bond. The caller
// keeps a positive result as the limit for later breakage, so this is more than a yes or no. The
// rules run in order and the first that applies decides.
double BondList::checkForCovalentBond(const cPDBAtom& a, const cPDBAtom& b,
                                      double squaredDistance) {
    const bool waterA = isWaterResidue(a);
    const bool waterB = isWaterResidue(b);
    // A close water pair is accepted before the chain, hydrogen and same-spot rules; one at 1.21
    // or more goes on through the general rules.
    if (waterA && waterB && squaredDistance < kShortBondSquared) return kShortBondSquared;
    if (waterA != waterB) return 0.0;

    if (a.mChainId[0] != b.mChainId[0]) return 0.0;

    const bool hydrogenA = a.isHydrogen();
    const bool hydrogenB = b.isHydrogen();
    if (hydrogenA && hydrogenB) return 0.0;
    if ((hydrogenA || hydrogenB) && squaredDistance >= kShortBondSquared) return 0.0;

    // Two conformers of one residue never bond to each other, and a
    // secondary conformer's backbone is not chained to the neighbours'.
    const char locationA = alternateLocation(a);
    const char locationB = alternateLocation(b);
    // Applies only when both atoms carry a location; an atom without one can bond to every
    // conformer.
    if (locationA != '\0' && locationB != '\0' && locationA != locationB &&
        a.mResidueSeq == b.mResidueSeq)
        return 0.0;
    if ((locationA > 'A' || locationB > 'A') && a.isBackbone() && b.isBackbone()) return 0.0;

    if (a.mResidueSeq != b.mResidueSeq) {
        // Residue numbers may differ by one at most, as along a chain. Widening to long long keeps
        // the subtraction from overflowing.
        if (std::llabs(static_cast<long long>(a.mResidueSeq) - b.mResidueSeq) > 1) return 0.0;
    } else if (std::abs(a.mInsertionCode[0] - b.mInsertionCode[0]) > 1) {
        return 0.0;
    }

    const float radii = a.mRadius + b.mRadius;
    // The reach is 0.6 of the summed radii: two radii of 1.7 give 2.04, so about 4.16 squared.
    const double reach = 0.6 * radii;
    const double maxLengthSquared = reach * reach;
    if (squaredDistance > maxLengthSquared || squaredDistance <= kSameSpotSquared) return 0.0;

    if (isDisulfideSulfur(a) && isDisulfideSulfur(b)) return 0.0;
    return maxLengthSquared;
}

// Angle at vertex in radians. Both ends must differ from the vertex, since their distances are
// divisors; the clamp keeps a cosine that rounding pushed past 1 from turning acos into NaN.
double BondList::computeAngle(const cVector3& a, const cVector3& vertex, const cVector3& b) {
    const cVector3 u = a - vertex;
    const cVector3 v = b - vertex;
    const double cosine = (u | v) / u.norm() / v.norm();
    return std::acos(std::clamp(cosine, -1.0, 1.0));
}

BondList::BondList(std::vector<cPDBAtom>& atoms, double cutoff) {
    const int n = static_cast<int>(atoms.size());
    // Bonds and angles store mIndex and later use it to look up positions, so it has to equal the
    // place in the array.
    for (int i = 0; i < n; ++i)
        if (atoms[i].mIndex != i)
            throw std::invalid_argument("BondList: atom " + std::to_string(i) + " has mIndex " +
                                        std::to_string(atoms[i].mIndex) +
                                        "; the indices must be the atoms' places in the array");
    if (n == 0) return;

    cPDBAtom::cNeighbourList pairs;
    {
        cAtomGrid grid;
        if (!grid.initPointer(atoms.data(), n, nullptr, cutoff))
            throw std::invalid_argument(
                "BondList: the atoms cannot be sorted into cells of the "
                "cutoff " +
                std::to_string(cutoff));
        grid.constructNeighbourList(atoms.data(), n, &pairs);
    }
    std::vector<std::vector<int>> neighbours(atoms.size());
    // addBonds fills the neighbour lists that addAngles reads, so it runs first.
    addBonds(pairs, &neighbours);
    addAngles(atoms, neighbours);
}

// With pairs alone no neighbour lists are kept, so no angles are added.
BondList::BondList(const cPDBAtom::cNeighbourList& pairs) { addBonds(pairs, nullptr); }

BondList::~BondList() = default;

void BondList::addBonds(const cPDBAtom::cNeighbourList& pairs,
                        std::vector<std::vector<int>>* neighbours) {
    for (const cPDBAtom::cList& pair : pairs) {
        // The grid pairs every atom with itself, and at distance 0 a water
        // atom would pass the water rule: an atom is never its own neighbour.
        // Isolated-atom entries carry no second atom.
        if (pair.mAtom == nullptr || pair.mNeighbour->mIndex == pair.mAtom->mIndex) continue;
        const cPDBAtom& first = *pair.mNeighbour;
        const cPDBAtom& second = *pair.mAtom;
        const double maxLengthSquared = checkForCovalentBond(first, second, pair.mSquaredDistance);
        if (maxLengthSquared <= 0.0) continue;
        // Both orders of the pair come by; the bond is stored once.
        if (first.mIndex < second.mIndex)
            mBonds.emplace_back(first.mIndex, second.mIndex, maxLengthSquared,
                                std::sqrt(pair.mSquaredDistance));
        // Unlike the bond, the neighbour is recorded for both orders of the pair, so that each
        // atom's list is complete when angles are sought.
        if (neighbours) (*neighbours)[first.mIndex].push_back(second.mIndex);
    }
}

void BondList::addAngles(const std::vector<cPDBAtom>& atoms,
                         const std::vector<std::vector<int>>& neighbours) {
    // Walks every path i-j-k over two bonds. With atom 1 bonded to 0 and 2, the path 0-1-2 is
    // stored, while 2-1-0 and the way back 0-1-0 fail i < k.
    for (std::size_t i = 0; i < neighbours.size(); ++i)
        for (int j : neighbours[i])
            for (int k : neighbours[j])
                // i < k stores each angle once, not once from each end.
                if (static_cast<int>(i) < k)
                    mAngles.emplace_back(
                        static_cast<int>(i), j, k,
                        computeAngle(atoms[i].mPosition, atoms[j].mPosition, atoms[k].mPosition));
}

template <typename PositionOf>
void BondList::updateEnergies(PositionOf positionOf) {
    // The sums restart at zero on each call, so the energies describe the latest positions only.
    mBondEnergy = 0.0;
    mAngleEnergy = 0.0;
    for (BondedPair& bond : mBonds) {
        bond.mCurrentLength = (positionOf(bond.mFirst) - positionOf(bond.mSecond)).norm();
        const double stretch = bond.mCurrentLength - bond.mRestLength;
        // Stiffness times the squared stretch, without a factor of one half: stiffness 2 and
        // stretch 0.5 add 0.5.
        mBondEnergy += mParams.mBondStiffness * stretch * stretch;
    }
    for (const BondedAngle& angle : mAngles) {
        const double bend = computeAngle(positionOf(angle.mFirst), positionOf(angle.mVertex),
                                         positionOf(angle.mSecond)) -
                            angle.mRestAngle;
        mAngleEnergy += mParams.mAngleStiffness * bend * bend;
    }
}

void BondList::updateAtomPosition(const std::vector<cPDBAtom>& atoms) {
    // Using at() makes an array too short for a stored index throw std::out_of_range.
    updateEnergies([&atoms](int i) { return atoms.at(i).mPosition; });
}

void BondList::updateAtomPosition(const std::vector<std::array<double, 3>>& positions) {
    updateEnergies([&positions](int i) { return toVector(positions.at(i)); });
}

namespace {
bool isBroken(const BondedPair& bond) {
    // Compares squares to avoid a root; a bond exactly at its limit still holds.
    return bond.mCurrentLength * bond.mCurrentLength > bond.mMaxLengthSquared;
}
}  // namespace

bool BondList::hasBrokenBonds() const {
    return std::any_of(mBonds.begin(), mBonds.end(), isBroken);
}

unsigned int BondList::getBrokenBondCount() const {
    return static_cast<unsigned int>(std::count_if(mBonds.begin(), mBonds.end(), isBroken));
}

// One value per bond in the order of mBonds: the length beyond the limit, or 0 for an intact bond.
// A squared limit of 4 and a length of 2.5 give 0.5.
void BondList::getBrokenBondSeverity(std::vector<double>& out) const {
    out.resize(mBonds.size());
    std::transform(mBonds.begin(), mBonds.end(), out.begin(), [](const BondedPair& bond) {
        return std::max(0.0, bond.mCurrentLength - std::sqrt(bond.mMaxLengthSquared));
    });
}

std::vector<double> BondList::getBrokenBondSeverity() const {
    std::vector<double> out;
    getBrokenBondSeverity(out);
    return out;
}

namespace {
// One line of the sweep: the amplitude reached, then the bond statistics.
void writeSweepLine(std::ofstream& out, double amplitude, const BondList& bonds) {
    const std::vector<double> severities = bonds.getBrokenBondSeverity();
    double minimum = 0.0, maximum = 0.0, mean = 0.0;
    // With no bonds all three figures stay 0, which also avoids dividing by zero. The mean covers
    // intact bonds too, so severities 0, 0 and 0.6 give 0.2.
    if (!severities.empty()) {
        const auto range = std::minmax_element(severities.begin(), severities.end());
        minimum = *range.first;
        maximum = *range.second;
        mean = std::accumulate(severities.begin(), severities.end(), 0.0) /
               static_cast<double>(severities.size());
    }
    out << amplitude << ' ' << bonds.getBrokenBondCount() << ' ' << minimum << ' ' << maximum << ' '
        << mean << ' ' << bonds.mAngleEnergy << ' ' << bonds.mBondEnergy << std::endl;
}

void reportStatisticsFileFailure(char const* what, const std::string& path) {
    std::fprintf(stderr, "Error: could not %s the bond statistics file %s\n", what, path.c_str());
}
}  // namespace

// Sweeps the atoms along each mode and records the bond strain at every frame. Arguments that do
// not fit the engine's modes throw before any file is opened, while file errors are reported and
// turn the result false.
bool printBondBreak(const std::vector<double>& amplitudes, const NormalModeEngine& engine,
                    const std::vector<cPDBAtom>& atoms, double cutoff, const std::string& prefix) {
    const unsigned int nModes = engine.mNumModes;
    if (amplitudes.size() < nModes)
        throw std::invalid_argument("printBondBreak: " + std::to_string(amplitudes.size()) +
                                    " amplitudes for " + std::to_string(nModes) + " modes");
    if (engine.mModes.n_rows != 3 * atoms.size() || engine.mModes.n_cols < nModes)
        throw std::invalid_argument("printBondBreak: the mode matrix must have 3 rows per atom (" +
                                    std::to_string(atoms.size()) +
                                    " atoms) and one column per mode");

    std::vector<cPDBAtom> moved(atoms);
    // Bonds and rest values come from the unmoved copy, once for all modes; the sweep changes
    // lengths but never adds or drops a bond.
    BondList bonds(moved, cutoff);
    // A file that fails costs its own mode only: the sweeps of the others
    // are still written.
    bool allWritten = true;
    for (unsigned int mode = 0; mode < nModes; ++mode) {
        const std::string path = prefix + "_mode_" + std::to_string(mode + 1) + ".dat";
        std::ofstream out(path, std::ios::trunc);
        if (!out) {
            reportStatisticsFileFailure("open", path);
            allWritten = false;
            continue;
        }
        for (int step = 0; step < MODE_SWEEP_FRAMES; ++step) {
            const double s = modeSweepFactor(step);
            // Each frame starts again from the untouched atoms, so displacements do not add up
            // over steps or modes.
            for (std::size_t a = 0; a < atoms.size(); ++a)
                moved[a].mPosition = atoms[a].mPosition + engine.getModeDirection(a, mode) * amplitudes[mode] * s;
            bonds.updateAtomPosition(moved);
            writeSweepLine(out, amplitudes[mode] * s, bonds);
        }
        out.close();
        // Closing flushes the buffer, so a write that fails only at that point is still noticed
        // here.
        if (!out) {
            reportStatisticsFileFailure("write", path);
            allWritten = false;
        }
    }
    return allWritten;
}
