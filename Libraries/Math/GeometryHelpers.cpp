/*
 * Computes centres, inertia tensors, small vector products and rigid-body displacement columns for
 * lists of atoms or points. Larger results rest on the smaller functions: the radius of gyration
 * starts from getCenter, the inertia trace from getCenterOfMass, and norm, normalize and distance
 * reduce to dot. Flat columns keep point t in rows 3t to 3t + 2, a layout shared by setCenter and
 * by the translation and rotation builders. The overloads of buildInfinitesimalRotationMatrix all
 * end in the one that takes points and fills a matrix.
 */
#include "Math/GeometryHelpers.h"

#include <cmath>
#include <cstdlib>

// Only the record's fields are read here, so the Math library needs the
// header of the atom record but not the PDB library's code.
#include "PDB/cPDBAtom.h"

cVector3 getCenter(std::array<double, 3> const* points, unsigned long n) {
    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (unsigned long i = 0; i < n; ++i) {
        sx += points[i][0];
        sy += points[i][1];
        sz += points[i][2];
    }
    const double count = static_cast<double>(n);
    return cVector3(sx / count, sy / count, sz / count);
}

cVector3 getCenter(std::vector<std::array<double, 3>> const& points) {
    return getCenter(points.data(), points.size());
}

cVector3 getCenterOfMass(cPDBAtom const* atoms, unsigned long n) {
    cVector3 sum(0.0);
    double mass = 0.0;
    for (unsigned long i = 0; i < n; ++i) {
        const double m = static_cast<double>(atoms[i].mMass);
        sum += atoms[i].mPosition * m;
        mass += m;
    }
    return sum / mass;
}

// c must not refer to an element of points: once that point is shifted it is zero, and the points
// after it would stay where they are.
void setCenter(std::vector<std::array<double, 3>>& points, std::array<double, 3> const& c) {
    for (auto& p : points) {
        p[0] -= c[0];
        p[1] -= c[1];
        p[2] -= c[2];
    }
}

void setCenter(arma::Col<double>& column, std::array<double, 3> const& c) {
    // Integer division drops an incomplete triple: 8 elements give 2 triples, and rows 6 and 7
    // stay as they are.
    const arma::uword triples = column.n_elem / 3;
    for (arma::uword t = 0; t < triples; ++t) {
        column(3 * t) -= c[0];
        column(3 * t + 1) -= c[1];
        column(3 * t + 2) -= c[2];
    }
}

double getRadiusOfGyration(std::vector<std::array<double, 3>> const& points) {
    const cVector3 c = getCenter(points);
    double sum = 0.0;
    for (auto const& p : points) {
        const double dx = p[0] - c.x, dy = p[1] - c.y, dz = p[2] - c.z;
        sum += dx * dx + dy * dy + dz * dz;
    }
    // Points (0,0,0) and (2,0,0) have centre x = 1 and sum 1 + 1 = 2, so the radius is sqrt(2 / 2)
    // = 1.
    return std::sqrt(sum / static_cast<double>(points.size()));
}

cMatrix33 getInertiaTensor(std::vector<cPDBAtom> const& atoms, double& totalMass) {
    double xx = 0.0, yy = 0.0, zz = 0.0, xy = 0.0, xz = 0.0, yz = 0.0;
    totalMass = 0.0;
    for (cPDBAtom const& atom : atoms) {
        const double m = static_cast<double>(atom.mMass);
        const double x = atom.mPosition.x, y = atom.mPosition.y, z = atom.mPosition.z;
        xx += m * x * x;
        yy += m * y * y;
        zz += m * z * z;
        xy += m * x * y;
        xz += m * x * z;
        yz += m * y * z;
        totalMass += m;
    }
    // xx, yy and zz are plain second moments, so each diagonal entry adds the two of the other
    // axes: one atom of mass 2 at (1,0,0) has xx = 2 and gives the diagonal 0, 2, 2. The tensor is
    // symmetric, so these nine values read the same by rows or by columns.
    return cMatrix33(yy + zz, -xy, -xz, -xy, zz + xx, -yz, -xz, -yz, xx + yy);
}

double getInertiaTraceAboutCenterOfMass(std::vector<cPDBAtom> const& atoms) {
    if (atoms.empty()) return 0.0;
    const cVector3 c = getCenterOfMass(atoms.data(), atoms.size());
    double sum = 0.0;
    for (cPDBAtom const& atom : atoms) {
        const cVector3 d = atom.mPosition - c;
        sum += static_cast<double>(atom.mMass) * (d | d);
    }
    // Each squared component enters two of the three diagonal moments, (y² + z²) + (z² + x²) + (x²
    // + y²) = 2 r², hence the factor 2.
    return 2.0 * sum;
}

double norm(std::array<double, 3> const& v) { return std::sqrt(dot(v, v)); }

void normalize(std::array<double, 3>& v) {
    const double length = norm(v);
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
}

double dot(std::array<double, 3> const& a, std::array<double, 3> const& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void cross(std::array<double, 3> const& a, std::array<double, 3> const& b,
           std::array<double, 3>& out) {
    // The braces build a complete temporary array before the assignment, so out may be the same
    // array as a or b.
    out = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double distance(std::array<double, 3> const& a, std::array<double, 3> const& b) {
    const std::array<double, 3> d = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return norm(d);
}

bool compareVector3d(std::array<double, 3> const& a, std::array<double, 3> const& b) {
    // Different points can tie: (1,0,0) and (0,1,0) give 0 in both directions, so sorted
    // containers using this order treat them as equivalent.
    return ((a[0] - b[0]) + (a[1] - b[1])) + (a[2] - b[2]) < 0.0;
}

std::tuple<arma::Col<double>, arma::Col<double>, arma::Col<double>> getTranslationBasis(
    unsigned long n) {
    arma::Col<double> x(3 * n, arma::fill::zeros), y(3 * n, arma::fill::zeros),
        z(3 * n, arma::fill::zeros);
    for (unsigned long t = 0; t < n; ++t) {
        x(3 * t) = 1.0;
        y(3 * t + 1) = 1.0;
        z(3 * t + 2) = 1.0;
    }
    // Each column has length sqrt(n), and the three are orthogonal because their ones fall in
    // different rows. For n = 2 the x column has ones in rows 0 and 3.
    return std::make_tuple(x, y, z);
}

void computeTensorProductMatrix(std::array<double, 3> const& v, arma::Mat<double>& M) {
    M.set_size(3, 3);
    for (arma::uword i = 0; i < 3; ++i)
        for (arma::uword j = 0; j < 3; ++j) M(i, j) = v[i] * v[j];
}

void computeCrossProductMatrix(std::array<double, 3> const& v, arma::Mat<double>& M) {
    M.set_size(3, 3);
    M(0, 0) = 0.0;
    // Row 0 times w is v[1] w[2] - v[2] w[1], the first component that cross computes; the signs
    // in both functions must agree.
    M(0, 1) = -v[2];
    M(0, 2) = v[1];
    M(1, 0) = v[2];
    M(1, 1) = 0.0;
    M(1, 2) = -v[0];
    M(2, 0) = -v[1];
    M(2, 1) = v[0];
    M(2, 2) = 0.0;
}

bool isAlmostNull(arma::Mat<double> const& A, double eps) {
    // An entry of exactly eps still counts as null, and a matrix without elements gives true.
    for (double a : A)
        if (eps < std::fabs(a)) return false;
    return true;
}

double getRMSD(arma::Col<double> const& x, arma::Mat<double> const& M) {
    // The quadratic form below equals |M^T x|² - |x|², so the root is real only where M^T does not
    // shorten x. This matrix is dense with M.n_rows squared elements, which dominates the memory
    // used for large M.
    const arma::Mat<double> deviation =
        M * M.t() - arma::eye<arma::Mat<double>>(M.n_rows, M.n_rows);
    return std::sqrt(arma::as_scalar(x.t() * deviation * x) / static_cast<double>(x.n_elem));
}

Eigen::MatrixXd arma2eigen(arma::Mat<double> const& A) {
    Eigen::MatrixXd out(A.n_rows, A.n_cols);
    // Both libraries store columns contiguously by default, so the row index runs in the inner
    // loop.
    for (arma::uword j = 0; j < A.n_cols; ++j)
        for (arma::uword i = 0; i < A.n_rows; ++i) out(i, j) = A(i, j);
    return out;
}

void buildInfinitesimalRotationMatrix(std::vector<std::array<double, 3>> const& positions,
                                      std::vector<double> const& weights, arma::Mat<double>& out) {
    // weights needs at least one entry per position, none negative, since the square root of each
    // is taken below.
    const std::size_t n = positions.size();
    out.set_size(3 * n, 3);
    std::array<double, 3> c = {0.0, 0.0, 0.0};
    for (std::size_t t = 0; t < n; ++t)
        for (int a = 0; a < 3; ++a) c[a] += weights[t] * positions[t][a];

    arma::Mat<double> I(3, 3, arma::fill::zeros);
    for (std::size_t t = 0; t < n; ++t) {
        const double w = weights[t];
        const double x = positions[t][0] - c[0], y = positions[t][1] - c[1],
                     z = positions[t][2] - c[2];
        I(0, 0) += w * (y * y + z * z);
        I(1, 1) += w * (z * z + x * x);
        I(2, 2) += w * (x * x + y * y);
        I(0, 1) -= w * x * y;
        I(0, 2) -= w * x * z;
        I(1, 2) -= w * y * z;
    }
    // Only the upper triangle was summed; it is mirrored because eig_sym expects a symmetric
    // matrix.
    I(1, 0) = I(0, 1);
    I(2, 0) = I(0, 2);
    I(2, 1) = I(1, 2);

    arma::Col<double> lambda;
    arma::Mat<double> E;
    if (!arma::eig_sym(lambda, E, I)) {
        out.fill(arma::datum::nan);
        return;
    }
    // A is the symmetric inverse square root of I, so A I A is the identity and the columns of out
    // become orthonormal. It needs three positive eigenvalues: points that all lie on one line
    // have no inertia about that line, and 1 / sqrt(lambda) is then not finite.
    const arma::Mat<double> A = E * arma::diagmat(1.0 / arma::sqrt(lambda)) * E.t();
    for (std::size_t t = 0; t < n; ++t) {
        const std::array<double, 3> r = {positions[t][0] - c[0], positions[t][1] - c[1],
                                         positions[t][2] - c[2]};
        const double s = std::sqrt(weights[t]);
        for (arma::uword i = 0; i < 3; ++i) {
            const std::array<double, 3> axis = {A(i, 0), A(i, 1), A(i, 2)};
            std::array<double, 3> v;
            cross(axis, r, v);
            for (arma::uword a = 0; a < 3; ++a) out(3 * t + a, i) = s * v[a];
        }
    }
}

arma::Mat<double> buildInfinitesimalRotationMatrix(
    std::vector<std::array<double, 3>> const& positions, std::vector<double> const& weights) {
    arma::Mat<double> out;
    buildInfinitesimalRotationMatrix(positions, weights, out);
    return out;
}

void buildInfinitesimalRotationMatrix(arma::Col<double> const& positions,
                                      std::vector<double> const& weights, arma::Mat<double>& out) {
    std::vector<std::array<double, 3>> points(positions.n_elem / 3);
    for (std::size_t t = 0; t < points.size(); ++t)
        points[t] = {positions(3 * t), positions(3 * t + 1), positions(3 * t + 2)};
    buildInfinitesimalRotationMatrix(points, weights, out);
}

arma::Mat<double> buildInfinitesimalRotationMatrix(arma::Col<double> const& positions,
                                                   std::vector<double> const& weights) {
    arma::Mat<double> out;
    buildInfinitesimalRotationMatrix(positions, weights, out);
    return out;
}

double myRand(double a, double b) {
    // The divisor is the RAND_MAX of glibc: there a raw draw of 0 gives a and the largest draw
    // gives b, up to rounding, so both ends can occur.
    return a + static_cast<double>(std::rand()) / 2147483647.0 * (b - a);
}
