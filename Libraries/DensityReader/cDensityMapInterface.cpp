/*
 * Holds a sampled density in mData together with two descriptions of where its points lie, and
 * answers point queries, interpolates, gathers statistics and rewrites values. mGrid serves the
 * axis-aligned lookups, while mOrigin, mAxes and mVoxelSize serve worldToMap and mapToWorld, which
 * also handle slanted axes; takeGridFrame sets both so that they agree. The statistics fields are
 * not refreshed when values change: regularizeEMDensity reads the mean, and computeHistogram and
 * updateBin read the minimum and maximum, so these must match mData beforehand. The channel
 * operations read or scale mChannels, and two of them collapse it into one value per voxel of
 * mData.
 */
#include "DensityReader/cDensityMapInterface.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// floor((p - min)/cell) along one axis of the grid, an index equal to the
// point count taken as the last point, as cGrid::vectorToIndex does; false
// when that is no stored index.  Working in doubles keeps NaN and huge
// quotients away from the integer conversion.
bool gridAxisIndex(double p, double min, double cell, unsigned int count, std::size_t extent,
                   std::size_t& index) {
    // With min 0, cell 2 and count 5, p = 9.9 gives 4, and p = 10, on the upper face, gives 5 and
    // is moved back to 4 by the next line.
    double u = std::floor((p - min) / cell);
    if (u == static_cast<double>(count)) u = count - 1.0;
    // Written as a negated range test so that a NaN quotient fails it too. The bound is the stored
    // extent, which need not equal the grid's count.
    if (!(u >= 0.0 && u < static_cast<double>(extent))) return false;
    index = static_cast<std::size_t>(u);
    return true;
}

// The floor as an int, saturating instead of overflowing; NaN gives INT_MIN
// so that every caller sees it as a negative index.
int floorToInt(double v) {
    // Rounds downward, so -0.5 becomes -1 and not 0; a point just below the origin therefore gets
    // a negative index that getAverageValue can reject.
    const double f = std::floor(v);
    // NaN fails every comparison, so the negated form sends it here along with values that are too
    // small.
    if (!(f >= static_cast<double>(INT_MIN))) return INT_MIN;
    if (f > static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(f);
}

// Truncation toward zero as an int, saturating; NaN gives 0.
int truncToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(v);
}

// Whether the lattice position of each index along one axis lies strictly
// inside [min, max] and the index is stored: the points getValue() keeps.
std::vector<char> insideAlongAxis(unsigned int count, double min, double max, double cell, std::size_t extent) {
    std::vector<char> inside(count);
    for (unsigned int i = 0; i < count; ++i) {
        // Both comparisons are strict, so index 0, which lies exactly on min, is dropped. With min
        // 0, max 10, cell 2 and count 6, indices 1 to 4 are kept, and index 5 at 10 is dropped as
        // well.
        const double p = i * cell + min;
        inside[i] = p > min && p < max && i < extent;
    }
    return inside;
}

// The field's getAverageValue at every lattice point of its own grid, in
// flat order, written from out on.
void latticeAverages(cDecomposition const& field, double* out) {
    const cGrid& grid = field.mGrid;
    const cVector3& min = grid.mBBox.mMin;
    const cVector3& cell = grid.mCellDim;
    // k runs fastest, the same flat order in which loadFromValues and getValue() lay out their
    // values.
    for (unsigned int i = 0; i < grid.nx; ++i)
        for (unsigned int j = 0; j < grid.ny; ++j)
            for (unsigned int k = 0; k < grid.nz; ++k)
                *out++ = field.getAverageValue(cVector3(i * cell.x + min.x, j * cell.y + min.y, k * cell.z + min.z));
}

}  // namespace

// The axes and voxel size start at zero, and worldToMap divides by them, so a frame has to be set
// by a load or takeGridFrame before coordinates can be converted.
cDensityMapInterface::cDensityMapInterface()
    : mHasHistogram(0), mNumChannels(0), mVoxelSize(0.0), mOrigin(0.0), mAxes{cVector3(0.0), cVector3(0.0), cVector3(0.0)},
      mHistogram{}, mMinDensity(0.0f), mMaxDensity(0.0f), mMeanDensity(0.0f), mModeDensity(0.0f),
      mModeDensityCopy(0.0f), mModeBin(0) {}

cDensityMapInterface::~cDensityMapInterface() {}

// Gives the stored value of the grid cell that contains p, without interpolation, and 0 outside
// the box or where no value is stored.
double cDensityMapInterface::getValue(cVector3 const& p) const {
    if (!mGrid.mBBox.inBox(p)) return 0.0;
    std::size_t i, j, k;
    const cVector3& min = mGrid.mBBox.mMin;
    const cVector3& cell = mGrid.mCellDim;
    if (!gridAxisIndex(p.x, min.x, cell.x, mGrid.nx, mData.extent(0), i) ||
        !gridAxisIndex(p.y, min.y, cell.y, mGrid.ny, mData.extent(1), j) ||
        !gridAxisIndex(p.z, min.z, cell.z, mGrid.nz, mData.extent(2), k))
        return 0.0;
    return mData[i][j][k];
}

double cDensityMapInterface::getValue(double x, double y, double z) const { return getValue(cVector3(x, y, z)); }

// Solves p = origin + tx X + ty Y + tz Z by back substitution. This relies on X having only an x
// component and Y having no z component, so z yields tz alone, then y yields ty, then x yields tx;
// the order cannot be changed. With origin z 10, Z.z 1 and voxel size 2, p.z = 15 gives tz 5 and k
// = floor(2.5) = 2.
void cDensityMapInterface::worldToMap(cVector3 const& p, int& i, int& j, int& k) const {
    const cVector3& X = mAxes[0];
    const cVector3& Y = mAxes[1];
    const cVector3& Z = mAxes[2];
    const double tz = (p.z - mOrigin.z) / Z.z;
    k = floorToInt(tz / mVoxelSize.z);
    const double ty = (p.y - mOrigin.y - tz * Z.y) / Y.y;
    j = floorToInt(ty / mVoxelSize.y);
    const double tx = (p.x - mOrigin.x - tz * Z.x - ty * Y.x) / X.x;
    i = floorToInt(tx / mVoxelSize.x);
}

// Gives the position of lattice point (i, j, k), the low corner of the cell for which worldToMap
// returns these indices. Indices are not checked against the extents.
void cDensityMapInterface::mapToWorld(int const& i, int const& j, int const& k, cVector3& p) const {
    p = mOrigin + mAxes[0] * (i * mVoxelSize.x) + mAxes[1] * (j * mVoxelSize.y) + mAxes[2] * (k * mVoxelSize.z);
}

// Trilinear interpolation between the eight lattice points around p. A point in or beyond the last
// stored layer of an axis has no far neighbour and gives 0.
double cDensityMapInterface::getAverageValue(cVector3 const& p) const {
    int i, j, k;
    worldToMap(p, i, j, k);
    // Has to come before the casts below, which would turn a negative index into a huge unsigned
    // one.
    if (i < 0 || j < 0 || k < 0) return 0.0;
    // The far corner of the cell must be stored too.
    if (static_cast<std::size_t>(i) + 1 >= mData.extent(0) || static_cast<std::size_t>(j) + 1 >= mData.extent(1) ||
        static_cast<std::size_t>(k) + 1 >= mData.extent(2))
        return 0.0;
    cVector3 c;
    mapToWorld(i, j, k, c);
    const cVector3& X = mAxes[0];
    const cVector3& Y = mAxes[1];
    const cVector3& Z = mAxes[2];
    // The same back substitution as in worldToMap, now measured from the cell's low corner;
    // dividing by the voxel size leaves the fraction of the cell crossed along each axis.
    const double sz = (p.z - c.z) / Z.z;
    const double fz = sz / mVoxelSize.z;
    const double sy = (p.y - c.y - sz * Z.y) / Y.y;
    const double fy = sy / mVoxelSize.y;
    const double fx = ((p.x - c.x - sz * Z.x - sy * Y.x) / X.x) / mVoxelSize.x;
    // Index 0 weighs the low corner and index 1 the high one, so the eight products add up to 1.
    // With fx = 0.25 and fy = fz = 0 the result is 0.75 of the low value plus 0.25 of its
    // neighbour along x.
    const double wx[2] = {1.0 - fx, fx}, wy[2] = {1.0 - fy, fy}, wz[2] = {1.0 - fz, fz};
    double sum = 0.0;
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            for (int d = 0; d < 2; ++d) sum += mData[i + a][j + b][k + d] * wx[a] * wy[b] * wz[d];
    return sum;
}

// Returns one value per grid point in flat order, with 0 on the box faces and where nothing is
// stored. The per-axis masks are computed once, which avoids a position test at each point.
std::vector<double> cDensityMapInterface::getValue() const {
    const std::array<std::vector<char>, 3> kept = keptAlongAxes({{mData.extent(0), mData.extent(1), mData.extent(2)}});
    const std::vector<char>&inX = kept[0], &inY = kept[1], &inZ = kept[2];
    std::vector<double> out(static_cast<std::size_t>(mGrid.getTotalSize()), 0.0);
    double* target = out.data();
    for (unsigned int i = 0; i < mGrid.nx; ++i)
        for (unsigned int j = 0; j < mGrid.ny; ++j) {
            // The skipped row keeps its initial zeros, but target must still move past it or later
            // rows would land in the wrong place. The test also ensures that i and j are stored
            // before a row pointer is taken.
            if (!inX[i] || !inY[j]) {
                target += mGrid.nz;
                continue;
            }
            double const* row = mData[i][j];
            for (unsigned int k = 0; k < mGrid.nz; ++k, ++target)
                if (inZ[k]) *target = row[k];
        }
    return out;
}

// Uses the grid's own counts as extents, so the answer depends on mGrid alone and holds even while
// mData is empty.
std::array<std::vector<char>, 3> cDensityMapInterface::keptAlongAxes() const {
    return keptAlongAxes({{mGrid.nx, mGrid.ny, mGrid.nz}});
}

std::array<std::vector<char>, 3> cDensityMapInterface::keptAlongAxes(std::array<std::size_t, 3> const& extents) const {
    const cVector3& min = mGrid.mBBox.mMin;
    const cVector3& max = mGrid.mBBox.mMax;
    const cVector3& cell = mGrid.mCellDim;
    return {{insideAlongAxis(mGrid.nx, min.x, max.x, cell.x, extents[0]),
             insideAlongAxis(mGrid.ny, min.y, max.y, cell.y, extents[1]),
             insideAlongAxis(mGrid.nz, min.z, max.z, cell.z, extents[2])}};
}

std::vector<double> cDensityMapInterface::getAverageValue() const {
    std::vector<double> out(static_cast<std::size_t>(mGrid.getTotalSize()));
    latticeAverages(*this, out.data());
    return out;
}

// The range starts from 0 and so includes it: values from 2 to 5 give minimum 0 and maximum 5. The
// mean needs at least one stored value.
void cDensityMapInterface::computeAvMaxMinDensity() {
    float min = 0.0f, max = 0.0f, sum = 0.0f;
    double const* v = mData.data();
    const std::size_t n = mData.size();
    for (std::size_t l = 0; l < n; ++l) {
        if (v[l] < min) min = static_cast<float>(v[l]);
        if (v[l] > max) max = static_cast<float>(v[l]);
        sum = static_cast<float>(sum + v[l]);
    }
    mMinDensity = min;
    mMaxDensity = max;
    mMeanDensity = sum / static_cast<float>(n);
}

// Unlike computeAvMaxMinDensity, takes the range from the values without including 0, and leaves
// mMeanDensity as it was. An empty map ends with the starting limits.
void cDensityMapInterface::analyzeDensity() {
    float min = 1e10f, max = -1e10f;
    double const* v = mData.data();
    const std::size_t n = mData.size();
    for (std::size_t l = 0; l < n; ++l) {
        if (v[l] < min) min = static_cast<float>(v[l]);
        if (v[l] > max) max = static_cast<float>(v[l]);
    }
    mMinDensity = min;
    mMaxDensity = max;
}

// Sets values below a threshold derived from mMeanDensity to 0; a value equal to it stays. The
// mean must be current for mData on entry, and the statistics still describe the old values
// afterwards.
void cDensityMapInterface::regularizeEMDensity() {
    double* v = mData.data();
    const std::size_t n = mData.size();
    double squares = 0.0;
    for (std::size_t l = 0; l < n; ++l) squares += (v[l] - mMeanDensity) * (v[l] - mMeanDensity);
    const double s = std::sqrt(squares) / static_cast<double>(n);
    const double threshold = mMeanDensity + 2.0 * s;
    for (std::size_t l = 0; l < n; ++l)
        if (v[l] < threshold) v[l] = 0.0;
}

// Values are expected in flat order, z fastest; any beyond the grid's total are ignored. The size
// check and the copy come before any member changes, so a throw there leaves the map as it was.
// mMeanDensity is not updated.
void cDensityMapInterface::loadFromValues(std::vector<double> const& values, cGrid const& grid) {
    const std::size_t total = static_cast<std::size_t>(grid.getTotalSize());
    if (values.size() < total) throw std::invalid_argument("values.size() < grid.getTotalSize()");
    cValueArray data(grid.nx, grid.ny, grid.nz);
    std::copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(total), data.data());
    float min = 0.0f, max = 0.0f;
    if (total > 0) {
        // Starting from the first value keeps 0 out of the range unless it occurs: values 2 to 5
        // give 2 and 5.
        double lo = values[0], hi = values[0];
        for (std::size_t l = 1; l < total; ++l) {
            if (values[l] < lo) lo = values[l];
            if (values[l] > hi) hi = values[l];
        }
        min = static_cast<float>(lo);
        max = static_cast<float>(hi);
    }
    takeGridFrame(grid);
    mMinDensity = min;
    mMaxDensity = max;
    mData = std::move(data);
}

void cDensityMapInterface::loadFromDecomposition(cDecomposition const& field) {
    // Everything is computed before anything is replaced, so the field may
    // be this map itself.
    const cGrid& grid = field.mGrid;
    double min = 0.0, max = 0.0;
    // The range is the one the field reports, not one measured on the interpolated values computed
    // below.
    field.getMinMaxValues(min, max);
    cValueArray data(grid.nx, grid.ny, grid.nz);
    latticeAverages(field, data.data());
    takeGridFrame(grid);
    mMinDensity = static_cast<float>(min);
    mMaxDensity = static_cast<float>(max);
    mData = std::move(data);
}

void cDensityMapInterface::takeGridFrame(cGrid const& grid) {
    // The grid is copied first: it may be this map's own.
    mGrid = grid;
    // With unit axes the back substitution in worldToMap reduces to one subtraction and division
    // per axis, matching the lookups made through mGrid.
    mAxes[0] = cVector3(1.0, 0.0, 0.0);
    mAxes[1] = cVector3(0.0, 1.0, 0.0);
    mAxes[2] = cVector3(0.0, 0.0, 1.0);
    mVoxelSize = mGrid.mCellDim;
    mOrigin = mGrid.mBBox.mMin;
}

// Mean of the lattice positions weighted by density: values 1 at x = 0 and 3 at x = 4 give x = 3.
// Positions come from mapToWorld, so slanted axes are respected. The densities must not sum to 0,
// since the sum is the divisor.
cVector3 cDensityMapInterface::getWeightedCenter() const {
    cVector3 sum(0.0);
    double weight = 0.0;
    const int nx = static_cast<int>(mData.extent(0)), ny = static_cast<int>(mData.extent(1)),
              nz = static_cast<int>(mData.extent(2));
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            for (int k = 0; k < nz; ++k) {
                cVector3 p;
                mapToWorld(i, j, k, p);
                const double v = mData[i][j][k];
                sum += p * v;
                weight += v;
            }
    return sum / weight;
}

// Smallest box around the lattice points whose value exceeds the threshold, placed by mGrid. When
// no point qualifies, the result is a default-constructed cBBox.
cBBox cDensityMapInterface::getCropBBox(double threshold) const {
    cBBox box;
    bool first = true;
    const cVector3& min = mGrid.mBBox.mMin;
    const cVector3& cell = mGrid.mCellDim;
    for (std::size_t i = 0; i < mData.extent(0); ++i)
        for (std::size_t j = 0; j < mData.extent(1); ++j)
            for (std::size_t k = 0; k < mData.extent(2); ++k) {
                // The negated test skips NaN values as well as those at or below the threshold.
                if (!(mData[i][j][k] > threshold)) continue;
                const cVector3 p(i * cell.x + min.x, j * cell.y + min.y, k * cell.z + min.z);
                // The first hit sets both corners, so the default corners of the box cannot widen
                // the result.
                if (first) {
                    box.mMin = box.mMax = p;
                    first = false;
                } else {
                    box.addVector(p);
                }
            }
    return box;
}

// Sorts the values into 128 equal bins between mMinDensity and mMaxDensity, which must be set
// first, and records the fullest bin as the mode. With a zero range there is nothing to divide, so
// the bins are cleared and the mode fields keep their earlier contents.
void cDensityMapInterface::computeHistogram() {
    mHistogram.fill(0.0f);
    const float range = mMaxDensity - mMinDensity;
    if (range == 0.0f) {
        mHasHistogram = 0;
        return;
    }
    const float width = range * 0.0078125f;
    // Exact counts: a float bin would stop growing at 2^24 voxels.
    std::array<std::int64_t, 128> counts{};
    std::int64_t best = 0;
    const std::size_t nx = mData.extent(0), ny = mData.extent(1), nz = mData.extent(2);
    // x runs fastest here, unlike the storage order. The order matters, because it decides which
    // of several equally full bins becomes the mode and which voxel supplies mModeDensity.
    for (std::size_t z = 0; z < nz; ++z)
        for (std::size_t y = 0; y < ny; ++y)
            for (std::size_t x = 0; x < nx; ++x) {
                const double v = mData[x][y][z];
                // Bin b = trunc(q) is counted for 1 <= b <= 128.
                const double q = (v - mMinDensity) / width;
                // Values in the lowest 1/128 of the range are not counted, nor is NaN. With
                // minimum 0 and maximum 128 the width is 1: 0.5 is skipped, 5.7 goes to counts[4],
                // and 128 goes to counts[127].
                if (!(q >= 1.0 && q < 129.0)) continue;
                const int b = static_cast<int>(q);
                // The strict comparison lets the first bin to reach a count keep the mode on a
                // tie. mModeDensity is the value of the voxel that last raised the maximum, not
                // the centre of the bin.
                if (++counts[b - 1] > best) {
                    best = counts[b - 1];
                    mModeBin = b - 1;
                    mModeDensity = static_cast<float>(v);
                }
            }
    mModeDensityCopy = mModeDensity;
    if (best == 0) {
        // Nothing fell into a bin (the statistics do not match the values):
        // there is no histogram to normalise.
        mHasHistogram = 0;
        return;
    }
    // Scales the fullest bin to 1; a bin with 50 voxels where the fullest has 200 becomes 0.25.
    for (int b = 0; b < 128; ++b) mHistogram[b] = static_cast<float>(counts[b]) / static_cast<float>(best);
    mHasHistogram = 1;
}

// Recomputes mModeBin from mModeDensity with the numbering of computeHistogram, where quotient b
// is stored at b - 1. With range 0 to 128 and mode 5.7, b is 5 and the bin is 4. The result is not
// limited to the 128 bins.
void cDensityMapInterface::updateBin() {
    const float offset = mModeDensity - mMinDensity;
    const float range = mMaxDensity - mMinDensity;
    const int b = truncToInt(offset / (range * 0.0078125));
    mModeBin = b > 0 ? b - 1 : b;
}

// mChannels holds the mNumChannels values of a voxel side by side, voxel after voxel; extra values
// are accepted. The negative count is tested first because the cast after it would make it a huge
// number.
void cDensityMapInterface::checkChannels(char const* operation) const {
    const std::size_t total = mData.size();
    if (mNumChannels < 0 || mChannels.size() < total * static_cast<std::size_t>(mNumChannels))
        throw std::out_of_range(std::string("Error: ") + operation + ": the map has " + std::to_string(total) +
                                " voxels but " + std::to_string(mChannels.size()) + " channel values for " +
                                std::to_string(mNumChannels) + " channels per voxel");
}

// Overwrites mData with one channel. With 3 channels, channel 1 of voxel 2 is read from index 2 *
// 3 + 1 = 7. The statistics are left as they are.
void cDensityMapInterface::chooseType(int channel) {
    checkChannels("chooseType");
    if (channel < 0 || channel >= mNumChannels)
        throw std::out_of_range("Error: chooseType: channel " + std::to_string(channel) + " of " +
                                std::to_string(mNumChannels));
    double* v = mData.data();
    const std::size_t n = mData.size(), stride = static_cast<std::size_t>(mNumChannels);
    for (std::size_t l = 0; l < n; ++l) v[l] = mChannels[l * stride + static_cast<std::size_t>(channel)];
}

// Combines each voxel's channels into -T ln(sum of exp(-value / T)) and stores it in mData, so low
// channel values dominate. Two channels of 0 at T = 1 give -ln 2, about -0.693. The temperature is
// a divisor and must not be 0.
void cDensityMapInterface::meanDensity(float temperature) {
    checkChannels("meanDensity");
    double* v = mData.data();
    const std::size_t n = mData.size(), stride = static_cast<std::size_t>(mNumChannels);
    for (std::size_t l = 0; l < n; ++l) {
        double sum = 0.0;
        for (std::size_t c = 0; c < stride; ++c) {
            const float exponent = -mChannels[l * stride + c] / temperature;
            if (exponent >= 100.0f) continue;
            sum += std::exp(exponent);
        }
        v[l] = -temperature * std::log(sum);
    }
}

// Divides a voxel's channels by n less its entry in mChannelCounts: n = 10 with a count of 4
// divides by 6. It works in place on mChannels, so a second call divides again, and mData changes
// only once chooseType or meanDensity is run afterwards.
void cDensityMapInterface::normalize(int n) {
    checkChannels("normalize");
    const std::size_t total = mData.size(), stride = static_cast<std::size_t>(mNumChannels);
    if (mChannelCounts.size() < total)
        throw std::out_of_range("Error: normalize: the map has " + std::to_string(total) + " voxels but " +
                                std::to_string(mChannelCounts.size()) + " channel counts");
    for (std::size_t l = 0; l < total; ++l) {
        const int d = n - mChannelCounts[l];
        // Voxels whose count reaches or exceeds n keep their values, which also avoids dividing by
        // zero.
        if (d <= 0) continue;
        for (std::size_t c = 0; c < stride; ++c) mChannels[l * stride + c] /= static_cast<float>(d);
    }
}
