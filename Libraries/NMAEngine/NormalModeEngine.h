#ifndef VARNELO_NMAENGINE_NORMALMODEENGINE_H
#define VARNELO_NMAENGINE_NORMALMODEENGINE_H

#include <armadillo>
#include <array>
#include <list>
#include <memory>
#include <ostream>
#include <set>
#include <vector>

#include "Math/cVector3.h"

class cInfo;
class cPDBAtom;
class System;
struct cTrajectory;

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
    // Up to this many block coordinates the projected Hessian is solved
    // densely: a full decomposition of a few hundred rows takes milliseconds
    // and, unlike the Lanczos solver, needs no spare rows beyond the pairs it
    // returns.  A solve that asks for nearly every pair is dense too.
    static constexpr unsigned int DENSE_SOLVE_LIMIT = 600;

    // The run: builds the block projection from the atoms' positions, masses
    // and block ids (one rigid block per id, ids from 0), then computes the
    // modes; nModes is clamped to the 6B block coordinates.  With nModes = 0
    // the eigen-solve still runs, and the engine ends with no modes even when
    // it fails; with modes asked for, a network that falls apart into pieces
    // (atoms joined by springs or by a block) or a solve that cannot deliver
    // them throws NetworkFault.  The atom count must be the network's.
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
    // The solve of a network's Hessian sets mSpectrumScale.
    void diagonalize(arma::Col<double>& eigval, arma::Mat<double>& eigvec);
    // Skips the leading eigenpairs whose eigenvalues are at most 1e-8 of the
    // spectrum's scale (the motions without restoring force) and keeps the
    // next mNumModes.
    void performNMA();
    // Throws NetworkFault when the network falls apart into pieces, naming
    // their count and the cutoff that would join them.
    void refuseNetworkInPieces(const std::vector<std::array<double, 3>>& positions,
                               const std::vector<int>& blockIds) const;

    // Rows 3 atom .. 3 atom + 2 of mModes as a new 3 x mNumModes matrix.
    arma::Mat<double> getModesMatrix(int atom) const;
    // The same rows of mode i's column: the atom's direction along mode i.
    cVector3 getModeDirection(std::size_t atom, unsigned int i) const {
        return cVector3(mModes(3 * atom, i), mModes(3 * atom + 1, i), mModes(3 * atom + 2, i));
    }

    int rows() const;
    int cols() const;
    // y = sum over the projected frames v of (v . x) v.
    void perform_op(const double* x_in, double* y_out) const;

    void getBlockMasses(const std::list<int>& atoms, std::vector<double>& out) const;

    // Deformations along the modes, amplitude fits and trajectory projection.
    //
    // The screw motions move each block rigidly instead of along the linear
    // displacement: the block turns by its angular vector W and its centre
    // moves by its translation T for the given amplitudes.  They move exactly
    // the atoms of mBlocks, which loadCAlphaId2AtomId fills; an output vector
    // of atoms whose size differs from the input's first becomes a copy of
    // it, and an output array must hold as many positions as the input.
    // With the small-angle axis point the motion is the screw about the
    // instantaneous axis of (W, T); with the finite one the block turns about
    // its centre, which moves by exactly T.  Mode and amplitude indices
    // beyond the modes raise std::out_of_range; atoms listed beyond the
    // input, or no block lists at all, raise std::invalid_argument.

    // Appends to mBlocks[i] every atom j with blockIds[j] == i, after
    // resizing mBlocks to the largest id + 1.
    void loadCAlphaId2AtomId(const std::vector<int>& blockIds);
    // Inserts three zero rows into mModes before row 3a for every a, in
    // ascending order: the modes then fit a larger atom list in which the
    // listed atoms do not move.
    void shiftIndices(std::set<int>& atoms);
    // The linear displacement mModes x amplitudes (3N values).
    arma::Col<double> getDisplacement(const arma::Col<double>& amplitudes) const;

    // One mode: W = amplitude mBlockRotations[b][mode] and T likewise.
    void applyNonLinearTransformation(int mode, double amplitude, std::vector<cPDBAtom>& out,
                                      const std::vector<cPDBAtom>& in) const;
    void applyNonLinearTransformation(int mode, double amplitude, cVector3* out,
                                      const std::vector<cPDBAtom>& in) const;
    void applyLargeNonLinearTransformation(int mode, double amplitude, cVector3* out,
                                           const std::vector<cPDBAtom>& in) const;
    // Several modes: W = sum_j amplitudes[j] mBlockRotations[b][j], T likewise.
    void applyNonLinearTransformation(const std::vector<double>& amplitudes,
                                      std::vector<cPDBAtom>& out,
                                      const std::vector<cPDBAtom>& in) const;
    void applyNonLinearTransformation(const std::vector<double>& amplitudes, cVector3* out,
                                      const std::vector<cPDBAtom>& in) const;
    void applyLargeNonLinearTransformation(const std::vector<double>& amplitudes,
                                           std::vector<cPDBAtom>& out,
                                           const std::vector<cPDBAtom>& in) const;
    // The fitted screw: each block's screw is fitted (by superposition) to a
    // probe displacement of norm 1e-4 along mModes x amplitudes, then scaled
    // to the full displacement.  Prints two diagnostic lines per block.
    void applyNonLinearTransformation(const arma::Col<double>& amplitudes,
                                      std::vector<cPDBAtom>& out,
                                      const std::vector<cPDBAtom>& in) const;

    // The amplitudes of the first nModes modes that best explain current -
    // reference in the mass-weighted norm, with the mass-weighted RMSD before
    // and after (either pointer may be null).  Without atomIds the two
    // conformations hold every atom of the network and the amplitudes are
    // projections, their shares of the squared RMSD printed as a column.
    // With atomIds they hold one atom per listed network atom, in list order,
    // the amplitudes are least-squares fits, and the RMSD left after the
    // first 1, 2, ... modes is printed on one line.
    void computeBestAmplitudes(int nModes, const std::vector<cPDBAtom>& current,
                               const std::vector<cPDBAtom>& reference,
                               std::vector<double>& amplitudes, double* rmsdBefore,
                               double* rmsdAfter, std::vector<unsigned int>* atomIds) const;
    // Smallest and largest amplitude of a mode over the projected frames
    // (minMax[0], minMax[1]; both start at 0).  The trajectory is not read.
    void computeMinMaxAmplitudes(cTrajectory* trajectory, int mode, double* minMax) const;

    // Mass-weighted frames of a trajectory in the block space, for a
    // principal-component analysis by performNMA.  Each sets the reference
    // from the given positions (or keeps the present one) and appends the
    // frames' differences from it to mProjectedFrames: all frames, or frame
    // k weighted by the square root of its trajectory weight.
    void projectTrajectory(cTrajectory* trajectory,
                           const std::vector<std::array<double, 3>>& reference);
    void projectTrajectory(cTrajectory* trajectory,
                           const std::vector<std::array<double, 3>>& reference, int frame);
    void projectTrajectory(cTrajectory* trajectory, int frame);
    // Sets the reference only.
    void projectAvTrajectory(cTrajectory* trajectory,
                             const std::vector<std::array<double, 3>>& reference);

    cInfo* mInfo = nullptr;
    std::shared_ptr<System const> mSystem;
    unsigned int mNumModes = 0;
    unsigned int mFirstMode = 0;
    double mTemperature = 0.0;
    arma::Mat<double> mModes;
    arma::Col<double> mEigenvalues;
    unsigned int mNumTrivialModes = 6;
    // Mean diagonal of the projected Hessian over the block coordinates that
    // move atoms (the mean of its non-null eigenvalues): the scale against
    // which the eigenvalues without restoring force are told.
    double mSpectrumScale = 1.0;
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

// Random amplitudes of the engine's modes whose energy sum a_i^2
// mEigenvalues[i] is the given energy; drawn from the process-wide rand().
arma::Col<double> gererateRandomDeformations(const NormalModeEngine& engine, double energy);

// A sweep along one mode in MODE_SWEEP_FRAMES frames: frame j moves the
// atoms by the amplitude times modeSweepFactor(j) = sin(2 pi j / 99 - pi)
// along the mode, one swing from rest through both extremes back to rest.
constexpr int MODE_SWEEP_FRAMES = 100;
double modeSweepFactor(int frame);

// An animation of each of the first nModes modes as a sweep of PDB models:
// model 100 i + j + 1 holds the first nAtoms atoms at frame j of the sweep
// of amplitude amplitudes[i] along mode i.
void printAtomPositions(const std::vector<double>& amplitudes, const NormalModeEngine& engine,
                        const int& nAtoms, const int& nModes, const std::vector<cPDBAtom>& atoms,
                        std::ostream& out);

#endif
