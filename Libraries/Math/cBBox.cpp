/*
 * Grows, rotates and samples axis-aligned boxes, and corrects translations on a periodic grid.
 * addVector can only extend a box, so boundVectors and boundRotated, which start from setZero,
 * keep the origin in their result. getCorrectedTau starts from a rotated corner instead.
 */
#include "Math/cBBox.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "Math/cGrid.h"
#include "Math/cMatrix33.h"

cBBox::cBBox() : mMin(-1.0, -1.0, -1.0), mMax(1.0, 1.0, 1.0) {
    // The generator is process-wide: each default-constructed box restarts the sequence for myRand
    // too, and boxes made within the same second get the same seed. The other constructors leave
    // it alone.
    std::srand(static_cast<unsigned int>(std::time(nullptr)));
}

double cBBox::getSize() const {
    return std::fmax(mMax.x - mMin.x, std::fmax(mMax.y - mMin.y, mMax.z - mMin.z));
}

double cBBox::getVolume() const {
    return (mMax.x - mMin.x) * (mMax.y - mMin.y) * (mMax.z - mMin.z);
}

bool cBBox::inBox(cVector3 const& p) const { return mMin < p && p < mMax; }

void cBBox::addVector(cVector3 const& p) {
    // Both sides are tested independently, so a box with min above max can take p on both; a NaN
    // component fails both tests and changes nothing.
    if (p.x < mMin.x) mMin.x = p.x;
    if (p.y < mMin.y) mMin.y = p.y;
    if (p.z < mMin.z) mMin.z = p.z;
    if (p.x > mMax.x) mMax.x = p.x;
    if (p.y > mMax.y) mMax.y = p.y;
    if (p.z > mMax.z) mMax.z = p.z;
}

void cBBox::uniteWith(cBBox const& other) {
    mMin = cVector3(std::min(mMin.x, other.mMin.x), std::min(mMin.y, other.mMin.y),
                    std::min(mMin.z, other.mMin.z));
    mMax = cVector3(std::max(mMax.x, other.mMax.x), std::max(mMax.y, other.mMax.y),
                    std::max(mMax.z, other.mMax.z));
}

void cBBox::broaden(double d) {
    // A negative d shrinks the box, and beyond half an edge it leaves min above max.
    mMin -= cVector3(d);
    mMax += cVector3(d);
}

void cBBox::setZero() {
    mMin.setZero();
    mMax.setZero();
}

void cBBox::boundVectors(cVector3* points, int n) {
    setZero();
    for (int i = 0; i < n; ++i) addVector(points[i]);
}

void cBBox::boundVectorsRotations(cVector3* points, int n) {
    double r = 0.0;
    // Rotation about the origin keeps lengths, so the farthest point sets the half edge: (3,4,0)
    // gives 5. Without points the box collapses to the origin.
    for (int i = 0; i < n; ++i) r = std::max(r, points[i].norm());
    mMin = cVector3(-r);
    mMax = cVector3(r);
}

void cBBox::boundAllRotations() {
    const cVector3 c = (mMin + mMax) / 2.0;
    // r is half the diagonal, so repeated calls keep growing the box: a cube of half edge 1 gets
    // 1.73, then 3.
    const double r = (mMax - c).norm();
    mMin = c - cVector3(r);
    mMax = c + cVector3(r);
}

cVector3 cBBox::getRandomVector() {
    const double rx = std::rand() * (mMax.x - mMin.x) / 2147483647.0 + mMin.x;
    const double ry = std::rand() * (mMax.y - mMin.y) / 2147483647.0 + mMin.y;
    const double rz = std::rand() * (mMax.z - mMin.z) / 2147483647.0 + mMin.z;
    return cVector3(rx, ry, rz);
}

namespace {

// The eight corners of a box, in the order min, +x, +xy, +y, +z, +yz, +xz, max.
void boxCorners(cBBox const& box, cVector3 corners[8]) {
    const cVector3 d = box.mMax - box.mMin;
    corners[0] = box.mMin;
    corners[1] = box.mMin + cVector3(d.x, 0.0, 0.0);
    corners[2] = box.mMin + cVector3(d.x, d.y, 0.0);
    corners[3] = box.mMin + cVector3(0.0, d.y, 0.0);
    corners[4] = box.mMin + cVector3(0.0, 0.0, d.z);
    corners[5] = box.mMin + cVector3(0.0, d.y, d.z);
    corners[6] = box.mMin + cVector3(d.x, 0.0, d.z);
    corners[7] = box.mMax;
}

}  // namespace

void cBBox::boundRotated(cMatrix33& R) {
    cVector3 corners[8];
    // The corners must be copied before setZero clears the box they come from.
    boxCorners(*this, corners);
    setZero();
    for (cVector3 const& c : corners) addVector(R * c);
}

cVector3 cBBox::getCorrectedTau(cVector3 const& tau, cMatrix33 const& R, cGrid const& grid,
                                cVector3 const& centre) const {
    const cVector3 c = (mMin + mMax) * 0.5;
    const cMatrix33 Rt = R.getTranspose();
    // This is the rotated box centre moved by tau and by the offset of centre from the box's own
    // centre; the offset vanishes when the two coincide.
    const cVector3 p = (centre - c) + tau + Rt * c;

    // The bounds are those of the rotated box itself.  Bounding the origin as
    // well (as boundRotated does) would widen them for a box away from the
    // origin and leave wrapped translations uncorrected.
    cVector3 corners[8];
    boxCorners(*this, corners);
    cBBox rotated(Rt * corners[0], Rt * corners[0]);
    for (int i = 1; i < 8; ++i) rotated.addVector(Rt * corners[i]);

    double t[3] = {tau.x, tau.y, tau.z};
    const double pa[3] = {p.x, p.y, p.z};
    const double lo[3] = {rotated.mMin.x, rotated.mMin.y, rotated.mMin.z};
    const double hi[3] = {rotated.mMax.x, rotated.mMax.y, rotated.mMax.z};
    const double cell[3] = {grid.mCellDim.x, grid.mCellDim.y, grid.mCellDim.z};
    for (int a = 0; a < 3; ++a) {
        // p only chooses the direction; the shift goes to tau, at most one period per axis. With
        // 64 cells of 2 the period is 128, so bounds 0 to 128 and p = -10 add 128, while p on a
        // bound changes nothing.
        const double period = static_cast<double>(grid.count(a)) * cell[a];
        if (pa[a] < lo[a])
            t[a] += period;
        else if (pa[a] > hi[a])
            t[a] -= period;
    }
    return cVector3(t[0], t[1], t[2]);
}
