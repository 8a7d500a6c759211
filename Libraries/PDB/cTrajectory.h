#ifndef VARNELO_PDB_CTRAJECTORY_H
#define VARNELO_PDB_CTRAJECTORY_H

#include <armadillo>
#include <vector>

#include "Math/cVector3.h"

// Frames of a trajectory of one structure.  A plain record: its owner fills
// and releases the matrix and the frame arrays; readers only read them.
struct cTrajectory {
    arma::Mat<double>* mMatrix = nullptr;  // dense 3N x 3N matrix of the trajectory
    std::vector<cVector3*> mFrames;        // per frame, mNumAtoms positions in atom order
    std::vector<double> mWeights;          // one weight per frame
    int mNumAtoms = 0;                     // atoms per frame
};

#endif
