#include "QCProt/QCProt.h"

#include <cmath>
#include <cstdio>

#include "Math/QuaternionHelpers.h"

namespace {

constexpr int kMaxNewtonIterations = 50;
// Newton-Raphson stops when a step is below this share of the eigenvalue.
constexpr double kEigenvaluePrecision = 1e-11;
// An adjugate column with a squared norm below this is too small to give
// the eigenvector.
constexpr double kEigenvectorPrecision = 1e-6;

double det3(double a, double b, double c, double d, double e, double f, double g, double h,
            double i) {
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

// Cofactors C[i][j] = (-1)^(i + j) det(M without row i and column j).
void cofactors4(double const (&M)[4][4], double (&C)[4][4]) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double minor[9];
            int k = 0;
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    if (r != i && c != j) minor[k++] = M[r][c];
            const double d = det3(minor[0], minor[1], minor[2], minor[3], minor[4], minor[5],
                                  minor[6], minor[7], minor[8]);
            C[i][j] = (i + j) % 2 == 0 ? d : -d;
        }
}

double weightOf(double const* weight, int i) { return weight ? weight[i] : 1.0; }

}  // namespace

double InnerProduct(double* A, double const* const* coords1, double const* const* coords2,
                    int len, double const* weight) {
    for (int k = 0; k < 9; ++k) A[k] = 0.0;
    double G1 = 0.0, G2 = 0.0;
    for (int i = 0; i < len; ++i) {
        const double w = weightOf(weight, i);
        const double p1[3] = {coords1[0][i], coords1[1][i], coords1[2][i]};
        const double p2[3] = {coords2[0][i], coords2[1][i], coords2[2][i]};
        G1 += w * (p1[0] * p1[0] + p1[1] * p1[1] + p1[2] * p1[2]);
        G2 += w * (p2[0] * p2[0] + p2[1] * p2[1] + p2[2] * p2[2]);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) A[3 * r + c] += w * p1[r] * p2[c];
    }
    return (G1 + G2) / 2.0;
}

int FastCalcRMSDAndRotation(double* rot, double* quaternion, double const* A, double* rmsd,
                            double E0, int len, double minScore) {
    const double Sxx = A[0], Sxy = A[1], Sxz = A[2];
    const double Syx = A[3], Syy = A[4], Syz = A[5];
    const double Szx = A[6], Szy = A[7], Szz = A[8];
    // The key matrix: q^T K q is the overlap sum w p2 . R(q) p1 for a unit
    // quaternion q, so its largest eigenvalue belongs to the best rotation.
    double K[4][4] = {
        {Sxx + Syy + Szz, Syz - Szy, Szx - Sxz, Sxy - Syx},
        {Syz - Szy, Sxx - Syy - Szz, Sxy + Syx, Szx + Sxz},
        {Szx - Sxz, Sxy + Syx, -Sxx + Syy - Szz, Syz + Szy},
        {Sxy - Syx, Szx + Sxz, Syz + Szy, -Sxx - Syy + Szz},
    };

    // det(K - lambda I) = lambda^4 + c2 lambda^2 + c1 lambda + c0 (K has no
    // trace); its largest root lies below E0, where the iteration starts.
    double squares = 0.0;
    for (int k = 0; k < 9; ++k) squares += A[k] * A[k];
    const double c2 = -2.0 * squares;
    const double c1 = -8.0 * det3(Sxx, Sxy, Sxz, Syx, Syy, Syz, Szx, Szy, Szz);
    double C[4][4];
    cofactors4(K, C);
    const double c0 = K[0][0] * C[0][0] + K[0][1] * C[0][1] + K[0][2] * C[0][2] + K[0][3] * C[0][3];

    double lambda = E0;
    int iteration = 0;
    for (; iteration < kMaxNewtonIterations; ++iteration) {
        const double old = lambda;
        const double value = ((lambda * lambda + c2) * lambda + c1) * lambda + c0;
        const double slope = (4.0 * lambda * lambda + 2.0 * c2) * lambda + c1;
        // A flat start is a root already: both sets sit on their centroid.
        if (slope == 0.0) break;
        lambda = old - value / slope;
        if (std::fabs(lambda - old) < std::fabs(kEigenvaluePrecision * lambda)) break;
    }
    if (iteration == kMaxNewtonIterations)
        std::fprintf(stderr, "\nMore than %d iterations needed!\n", kMaxNewtonIterations);

    *rmsd = std::sqrt(std::fabs(2.0 * (E0 - lambda) / len));
    if (minScore > 0.0 && *rmsd < minScore) return -1;

    // Every column of the adjugate of K - lambda I is a multiple of the
    // eigenvector; a column can vanish where the eigenvector has a zero.
    for (int k = 0; k < 4; ++k) K[k][k] -= lambda;
    cofactors4(K, C);
    for (int j = 0; j < 4; ++j) {
        double q[4] = {C[0][j], C[1][j], C[2][j], C[3][j]};
        const double qsqr = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
        if (qsqr < kEigenvectorPrecision) continue;
        const double norm = std::sqrt(qsqr);
        for (double& v : q) v /= norm;
        quaternion2RotationMatrix(q, rot);
        for (int k = 0; k < 4; ++k) quaternion[k] = q[k];
        return 1;
    }
    for (int k = 0; k < 9; ++k) rot[k] = k % 4 == 0 ? 1.0 : 0.0;
    return 0;
}

double CalcRMSDRotationalMatrix(double** coords1, double** coords2, int len, double* rot,
                                double const* weight) {
    CenterCoords(coords1, len, weight);
    CenterCoords(coords2, len, weight);
    double A[9];
    const double E0 = InnerProduct(A, coords1, coords2, len, weight);
    double quaternion[4];
    double rmsd = 0.0;
    FastCalcRMSDAndRotation(rot, quaternion, A, &rmsd, E0, len, -1.0);
    return rmsd;
}

void CenterCoords(double** coords, int len, double const* weight) {
    double center[3];
    GetCenter(coords, len, weight, center);
    ShiftCoordsMinus(coords, len, center);
}

void GetCenter(double const* const* coords, int len, double const* weight, double* center) {
    double sum[3] = {0.0, 0.0, 0.0};
    double total = 0.0;
    for (int i = 0; i < len; ++i) {
        const double w = weightOf(weight, i);
        for (int c = 0; c < 3; ++c) sum[c] += w * coords[c][i];
        total += w;
    }
    for (int c = 0; c < 3; ++c) center[c] = sum[c] / total;
}

void ShiftCoordsPlus(double** coords, int len, double const* shift) {
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < len; ++i) coords[c][i] += shift[c];
}

void ShiftCoordsMinus(double** coords, int len, double const* shift) {
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < len; ++i) coords[c][i] -= shift[c];
}

void applyRotationMatrix(double** coords, int len, double const* rot, double const* center) {
    const double c[3] = {center ? center[0] : 0.0, center ? center[1] : 0.0,
                         center ? center[2] : 0.0};
    for (int i = 0; i < len; ++i) {
        const double dx = coords[0][i] - c[0], dy = coords[1][i] - c[1], dz = coords[2][i] - c[2];
        coords[0][i] = rot[0] * dx + rot[3] * dy + rot[6] * dz + c[0];
        coords[1][i] = rot[1] * dx + rot[4] * dy + rot[7] * dz + c[1];
        coords[2][i] = rot[2] * dx + rot[5] * dy + rot[8] * dz + c[2];
    }
}

void PrintCoords(double const* const* coords, int len) {
    for (int i = 0; i < len; ++i)
        std::printf("\n % 8.3f % 8.3f % 8.3f", coords[0][i], coords[1][i], coords[2][i]);
    std::printf("\n");
}
