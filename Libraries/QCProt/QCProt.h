#ifndef VARNELO_QCPROT_QCPROT_H
#define VARNELO_QCPROT_QCPROT_H

// Optimal superposition of two coordinate sets by the quaternion-based
// characteristic polynomial (QCP) method: the largest eigenvalue of the 4 x 4
// key matrix of the two sets is found by Newton-Raphson on its characteristic
// polynomial, which gives the minimal RMSD, and the optimal rotation follows
// from the quaternion eigenvector.
//
// A coordinate set is three arrays of len doubles (x values, y values, z
// values; see Math/QCProtCoordinates.h).  Weights are len doubles, or null
// for equal weights.  Rotations are nine doubles row by row in the layout of
// quaternion2RotationMatrix (Math/QuaternionHelpers.h), the transpose of the
// usual matrix: applyRotationMatrix applies them transposed, and so moves
// the first set of a superposition onto the second.  Quaternions are four
// doubles, scalar first.  Nothing here checks lengths, null arrays or weight
// sums of 0.

// A[3r + c] := sum w (coordinate r of set 1) (coordinate c of set 2); returns
// E0 = (sum w |p1|^2 + sum w |p2|^2) / 2.  len <= 0 gives A = 0 and E0 = 0.
double InnerProduct(double* A, double const* const* coords1, double const* const* coords2,
                    int len, double const* weight);

// The QCP step on the inner-product matrix A of two centred sets.  The RMSD
// sqrt(|2 (E0 - lambda) / len|) is always written.  Returns -1 without
// writing rot and quaternion when minScore > 0 and the RMSD is below it;
// 0 with rot the identity (quaternion not written) when the optimal rotation
// is not defined (for instance for sets of one point); otherwise 1 with the
// optimal rotation and its unit quaternion.  When Newton-Raphson has not
// converged after 50 iterations, a line saying so goes to standard error and
// the last value is used.
int FastCalcRMSDAndRotation(double* rot, double* quaternion, double const* A, double* rmsd,
                            double E0, int len, double minScore);

// Centres both sets in place, each on its own (weighted) centroid, and
// returns their minimal RMSD; rot receives the optimal rotation (the
// identity when it is not defined).
double CalcRMSDRotationalMatrix(double** coords1, double** coords2, int len, double* rot,
                                double const* weight);

// Subtracts the (weighted) centroid from every point.
void CenterCoords(double** coords, int len, double const* weight);
// center := sum w p / sum w, or the plain mean without weights; the set is
// not changed.
void GetCenter(double const* const* coords, int len, double const* weight, double* center);
// Adds the three values of shift to (or subtracts them from) every point.
void ShiftCoordsPlus(double** coords, int len, double const* shift);
void ShiftCoordsMinus(double** coords, int len, double const* shift);
// p := R^T (p - c) + c with R the nine values of rot read row by row, or
// p := R^T p for a null center.
void applyRotationMatrix(double** coords, int len, double const* rot, double const* center);

// One line "\n % 8.3f % 8.3f % 8.3f" per point, then a newline, to standard
// output.
void PrintCoords(double const* const* coords, int len);

#endif
