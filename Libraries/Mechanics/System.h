#ifndef VARNELO_MECHANICS_SYSTEM_H
#define VARNELO_MECHANICS_SYSTEM_H

#include <armadillo>
#include <array>
#include <memory>
#include <vector>

#include "Mechanics/NeighbourList.h"
#include "PDB/cPDBAtom.h"

class cInfo;
struct cTrajectory;

// The elastic network of a structure: the per-coordinate mass columns and
// the mass-weighted anisotropic-network Hessian, one spring of force
// constant mStiffness per listed pair.  Coordinate c of atom i has index
// 3i + c in every 3N-long column and in the Hessian.  Complete when the
// constructor returns and never changed afterwards; readers use the fields
// directly.
//
// A structure that gives no sound network (an atom without a neighbour in
// the list, two distinct atoms on one spot, inconsistent pair indices)
// throws NetworkFault.
class System {
public:
    // The run: the network of the given pair list (both orders of every
    // pair, as the cell grid lists them).
    System(const NeighbourList<std::array<double, 3>>& list, const std::vector<double>& masses,
           double stiffness, cInfo* info);
    // Searches the pairs closer than the cutoff itself; the atoms' masses
    // are their float masses.
    System(std::vector<cPDBAtom>& atoms, double cutoff, double stiffness, cInfo* info);
    // No Hessian: keeps a pointer to the trajectory's matrix (not owned).
    System(cTrajectory* trajectory, const std::vector<double>& masses, cInfo* info);

    System(System const&) = delete;
    System& operator=(System const&) = delete;

    void buildIsqrtMassMatrix(const std::vector<double>& masses);
    void buildIsqrtMassMatrix(const std::vector<cPDBAtom>& atoms);
    void buildSqrtMassMatrix();
    void buildMassWeightedStiffnessMatrix(const NeighbourList<std::array<double, 3>>& list,
                                          unsigned int nAtoms);

    cInfo* mInfo = nullptr;
    arma::Col<double> mIsqrtMass;
    arma::Col<double> mSqrtMass;
    arma::Col<double> mMass;
    std::unique_ptr<arma::SpMat<double>> mHessian;
    arma::Mat<double>* mTrajectoryMatrix = nullptr;
    unsigned int mNumDof = 0;
    double mStiffness = 0.0;
};

#endif
