#ifndef VARNELO_APPLICATION_RMSD_H
#define VARNELO_APPLICATION_RMSD_H

#include <array>
#include <vector>

// Mean square deviation between two rigid placements of one structure in
// constant time: only the centroid and the central second moments of the
// atom positions enter, so comparing two placements costs a few dozen
// operations whatever the size of the structure.  Point is any type whose
// coordinates are read as p[0], p[1], p[2].
template <class Point>
class RMSD {
public:
    // An empty list gives NaN moments, and then every deviation is NaN.
    explicit RMSD(const std::vector<Point>& positions) : mN(static_cast<double>(positions.size())) {
        double sum[3] = {0.0, 0.0, 0.0};
        for (const Point& p : positions)
            for (int a = 0; a < 3; ++a) sum[a] += p[a];
        for (int a = 0; a < 3; ++a) mCentroid[a] = sum[a] / mN;

        // Central moments in a second pass: a structure far from the origin
        // would lose its spread to cancellation in sum(x^2) - N c^2.
        double sxx = 0.0, syy = 0.0, szz = 0.0, sxy = 0.0, syz = 0.0, sxz = 0.0;
        for (const Point& p : positions) {
            const double x = p[0] - mCentroid[0], y = p[1] - mCentroid[1], z = p[2] - mCentroid[2];
            sxx += x * x;
            syy += y * y;
            szz += z * z;
            sxy += x * y;
            syz += y * z;
            sxz += x * z;
        }
        mXX = 4.0 * sxx / mN;
        mYY = 4.0 * syy / mN;
        mZZ = 4.0 * szz / mN;
        mXY = -4.0 * sxy / mN;
        mYZ = -4.0 * syz / mN;
        mXZ = -4.0 * sxz / mN;
    }

    // Mean over the atoms of |R1 x + t1 - (R2 x + t2)|^2; R1 and R2 row by row.
    // Exact when both matrices are rotations (it uses R1^T R1 = R2^T R2 = I).
    double getMSDTwoTransforms(const double* R1, const double* R2, const double* t1, const double* t2) const {
        double d2 = 0.0;
        for (int i = 0; i < 3; ++i) {
            double d = t1[i] - t2[i];
            for (int j = 0; j < 3; ++j) d += (R1[3 * i + j] - R2[3 * i + j]) * mCentroid[j];
            d2 += d * d;
        }
        // P = R1^T R2.
        double P[9];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                P[3 * i + j] = R1[i] * R2[j] + R1[3 + i] * R2[3 + j] + R1[6 + i] * R2[6 + j];
        const double spread = mXX * (1.0 - P[0]) + mYY * (1.0 - P[4]) + mZZ * (1.0 - P[8]) + mXY * (P[1] + P[3]) +
                              mYZ * (P[5] + P[7]) + mXZ * (P[2] + P[6]);
        return d2 + 0.5 * spread;
    }

private:
    std::array<double, 3> mCentroid{{0.0, 0.0, 0.0}};
    // 4 Sab / N on the diagonal and -4 Sab / N off it, S the central sums.
    double mXX = 0.0, mYY = 0.0, mZZ = 0.0, mXY = 0.0, mYZ = 0.0, mXZ = 0.0;
    double mN;
};

#endif
