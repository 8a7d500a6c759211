#ifndef VARNELO_NMAENGINE_NORMALMODEENGINE_H
#define VARNELO_NMAENGINE_NORMALMODEENGINE_H

#include <armadillo>
#include <array>
#include <list>
#include <memory>
#include <vector>

#include "Math/cVector3.h"

class cInfo;
class System;

// The lowest-frequency normal modes of an elastic network in the
// rotation-translation-block space: each residue block moves as a rigid body
// (six coordinates), the mass-weighted Hessian is projected onto those 6B
// coordinates, the smallest eigenpairs of the projected matrix are found, the
// rigid-body motions of the whole structure are skipped and the kept
// eigenvectors are carried back to Cartesian displacements of every atom.
//
// Readers share the engine read-only after construction: other components
// read mNumModes, mModes (3N x mNumModes, atom i at rows 3i..3i+2) and the
// per-atom slices of getModesMatrix.
//
// The engine is also the matrix operator of the Lanczos solver that finds the
// principal components of a projected trajectory (rows, cols, perform_op).
class NormalModeEngine {
public:
    using Scalar = double;

    // kJ/(mol K)
    static constexpr double BOLTZMANN_CONSTANT = 0.0083144621;

    // The run: builds the block projection from the atoms' positions, masses
    // and block ids (one rigid block per id, ids from 0), then computes the
    // modes; nModes is clamped to the 6B block coordinates.  With nModes = 0
    // the eigen-solve still runs, and the engine ends with no modes even when
    // it fails; with modes asked for, a solve that cannot deliver them ends
    // the process (stopOnNetworkFault).  The atom count must be the
    // network's.
    NormalModeEngine(std::shared_ptr<System const> system,
                     const std::vector<std::array<double, 3>>& positions,
                     const std::vector<double>& masses, const std::vector<int>& blockIds,
                     unsigned int nModes, double temperature, cInfo* info);
    // Modes of the full Cartesian space (identity projection); no log and no
    // per-block vectors, as for the given-projection form below.
    NormalModeEngine(std::shared_ptr<System const> system, unsigned int nModes,
                     double temperature);
    // Modes in the space spanned by a given projection.
    NormalModeEngine(std::shared_ptr<System const> system, unsigned int nModes,
                     const arma::SpMat<double>& projection, double temperature);
    // An engine without network whose mode matrix is empty: getModesMatrix
    // gives 3 x 0 matrices for nModes = 0 (and an index error otherwise).
    // Nothing that needs the network may be used on it.
    explicit NormalModeEngine(unsigned int nModes);
    ~NormalModeEngine();

    NormalModeEngine(NormalModeEngine const&) = delete;
    NormalModeEngine& operator=(NormalModeEngine const&) = delete;

    void buildRTBProlongationMatrix(const std::vector<std::array<double, 3>>& positions,
                                    const std::vector<double>& masses,
                                    const std::vector<int>& blockIds, cInfo* info);
    void buildCAProlongationMatrix(const std::vector<double>& masses,
                                   const std::vector<int>& blockIds);
    // Eigenpairs of the reduced problem in ascending order of eigenvalue for
    // a network with a Hessian; eigval is left empty when the solve failed.
    void diagonalize(arma::Col<double>& eigval, arma::Mat<double>& eigvec);
    void performNMA();

    // Rows 3 atom .. 3 atom + 2 of mModes as a new 3 x mNumModes matrix.
    arma::Mat<double> getModesMatrix(int atom) const;

    int rows() const;
    int cols() const;
    // y = sum over the projected frames v of (v . x) v.
    void perform_op(const double* x_in, double* y_out) const;

    void getBlockMasses(const std::list<int>& atoms, std::vector<double>& out) const;

    cInfo* mInfo = nullptr;
    std::shared_ptr<System const> mSystem;
    unsigned int mNumModes = 0;
    unsigned int mFirstMode = 0;
    double mTemperature = 0.0;
    arma::Mat<double> mModes;
    arma::Col<double> mEigenvalues;
    unsigned int mNumTrivialModes = 6;
    std::vector<std::vector<cVector3>> mBlockRotations;
    std::vector<std::vector<cVector3>> mBlockTranslations;
    std::vector<arma::Col<double>> mProjectedFrames;
    arma::Col<double> mProjectedReference;
    arma::SpMat<double> mProlongation;
    std::vector<std::list<int>> mBlocks;
    std::vector<std::array<double, 3>> mBlockCenters;
    std::vector<arma::Mat<double>> mBlockInertiaIsqrt;
    std::vector<double> mBlockMasses;
};

#endif
