#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "DensityReader/cDensityMapCCP4.h"

namespace {

cGrid makeGrid(cVector3 min, cVector3 cell, unsigned int nx, unsigned int ny, unsigned int nz) {
    cBBox box(min, min + cVector3((nx - 1.0) * cell.x, (ny - 1.0) * cell.y, (nz - 1.0) * cell.z));
    unsigned int counts[3] = {nx, ny, nz};
    return cGrid(box, counts);
}

// A map whose value at point (i, j, k) is f(i, j, k).
template <class F>
cDensityMapCCP4 makeMap(cGrid const& grid, F f) {
    std::vector<double> values(static_cast<std::size_t>(grid.getTotalSize()));
    for (unsigned int i = 0; i < grid.nx; ++i)
        for (unsigned int j = 0; j < grid.ny; ++j)
            for (unsigned int k = 0; k < grid.nz; ++k) values[(i * grid.ny + j) * grid.nz + k] = f(i, j, k);
    cDensityMapCCP4 map;
    map.loadFromValues(values, grid);
    return map;
}

double flatPlusOne(unsigned int i, unsigned int j, unsigned int k) { return 100.0 * i + 10.0 * j + k + 1.0; }

}  // namespace

TEST(cDensityMapInterface, PointLookupIsZeroOnTheFacesAndOutside) {
    const cDensityMapCCP4 map = makeMap(makeGrid(cVector3(0, 0, 0), cVector3(1, 1, 1), 4, 4, 4), flatPlusOne);
    EXPECT_EQ(map.getValue(cVector3(0, 0, 0)), 0.0);
    EXPECT_EQ(map.getValue(cVector3(0, 1.5, 1.5)), 0.0);
    EXPECT_EQ(map.getValue(cVector3(3, 1.5, 1.5)), 0.0);
    EXPECT_EQ(map.getValue(cVector3(1.5, 1.5, -0.1)), 0.0);
    EXPECT_EQ(map.getValue(cVector3(1e-9, 1e-9, 1e-9)), map.mData[0][0][0]);
    EXPECT_EQ(map.getValue(cVector3(2.5, 1.2, 0.7)), map.mData[2][1][0]);
    EXPECT_EQ(map.getValue(1.5, 2.5, 2.999), map.mData[1][2][2]);

    // The search's view: 0 on every point with an index 0 or 3.
    const std::vector<double> values = map.getValue();
    ASSERT_EQ(values.size(), 64u);
    for (unsigned int i = 0; i < 4; ++i)
        for (unsigned int j = 0; j < 4; ++j)
            for (unsigned int k = 0; k < 4; ++k) {
                const bool face = i == 0 || j == 0 || k == 0 || i == 3 || j == 3 || k == 3;
                EXPECT_EQ(values[(i * 4 + j) * 4 + k], face ? 0.0 : flatPlusOne(i, j, k)) << i << j << k;
            }
}

TEST(cDensityMapInterface, SearchValuesComeByIndexNotByRoundedPosition) {
    // With cell 0.7, point 3 sits at 3 * 0.7 = 2.0999999999999996, and
    // (p - min)/cell floors to 2: a lookup by position reads point 2.
    cGrid grid = makeGrid(cVector3(0, 0, 0), cVector3(0.7, 0.7, 0.7), 12, 6, 6);
    grid.mCellDim = cVector3(0.7, 0.7, 0.7);
    const cDensityMapCCP4 map = makeMap(grid, flatPlusOne);
    const cVector3 p(3 * 0.7, 2 * 0.7, 2 * 0.7);
    ASSERT_LT((p.x - 0.0) / 0.7, 3.0);
    EXPECT_EQ(map.getValue(p), map.mData[2][2][2]);
    const std::vector<double> values = map.getValue();
    EXPECT_EQ(values[(3 * 6 + 2) * 6 + 2], map.mData[3][2][2]);
    EXPECT_EQ(values[(6 * 6 + 2) * 6 + 2], map.mData[6][2][2]);
    // Lower and upper faces still read 0.
    EXPECT_EQ(values[(0 * 6 + 2) * 6 + 2], 0.0);
    EXPECT_EQ(values[(11 * 6 + 2) * 6 + 2], 0.0);
    EXPECT_EQ(values[(3 * 6 + 5) * 6 + 2], 0.0);
}

TEST(cDensityMapInterface, SearchValuesOnAGridWiderThanItsPoints) {
    // A padded grid's box reaches beyond its points: its upper faces are
    // inside the box and keep their values; nothing is read past the array.
    cBBox box(cVector3(0, 0, 0), cVector3(10, 10, 10));
    unsigned int counts[3] = {4, 4, 4};
    cGrid grid(box, counts);
    grid.mCellDim = cVector3(1, 1, 1);
    const cDensityMapCCP4 map = makeMap(grid, flatPlusOne);
    const std::vector<double> values = map.getValue();
    EXPECT_EQ(values[(3 * 4 + 3) * 4 + 3], flatPlusOne(3, 3, 3));
    EXPECT_EQ(values[(0 * 4 + 3) * 4 + 3], 0.0);
    EXPECT_EQ(map.getValue(cVector3(9.5, 1.5, 1.5)), 0.0);
    EXPECT_EQ(map.getValue(cVector3(3.5, 1.5, 1.5)), map.mData[3][1][1]);
}

TEST(cDensityMapInterface, InterpolationInTheCellFrame) {
    auto linear = [](unsigned int i, unsigned int j, unsigned int k) { return 2.0 * i - 3.0 * j + 0.5 * k + 7.0; };
    const cVector3 min(-1.0, 2.0, 0.5), cell(0.5, 1.0, 2.0);
    const cDensityMapCCP4 map = makeMap(makeGrid(min, cell, 5, 4, 6), linear);
    // A linear field is reproduced inside; the centre of a cell is the mean
    // of its eight corners.
    for (cVector3 u : {cVector3(0.3, 0.2, 0.1), cVector3(1.5, 2.5, 4.5), cVector3(3.99, 2.01, 0.0)}) {
        const cVector3 p = min + u * cell;
        EXPECT_NEAR(map.getAverageValue(p), 2.0 * u.x - 3.0 * u.y + 0.5 * u.z + 7.0, 1e-12);
    }
    double corners = 0.0;
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            for (int c = 0; c < 2; ++c) corners += map.mData[1 + a][2 + b][3 + c];
    EXPECT_NEAR(map.getAverageValue(min + cVector3(1.5, 2.5, 3.5) * cell), corners / 8.0, 1e-12);
    // The last cell along an axis, and outside, give 0.
    EXPECT_EQ(map.getAverageValue(min + cVector3(4.0, 1.5, 1.5) * cell), 0.0);
    EXPECT_EQ(map.getAverageValue(min + cVector3(1.5, 1.5, 5.2) * cell), 0.0);
    EXPECT_EQ(map.getAverageValue(min - cVector3(0.1, 0.0, 0.0)), 0.0);
    EXPECT_EQ(map.getAverageValue(cVector3(NAN, 0.0, 0.0)), 0.0);

    // mapToWorld and worldToMap invert each other.
    cVector3 p;
    map.mapToWorld(3, 2, 4, p);
    EXPECT_NEAR((p - (min + cVector3(3, 2, 4) * cell)).norm(), 0.0, 1e-12);
    int i, j, k;
    map.worldToMap(p + cVector3(0.1, 0.1, 0.1), i, j, k);
    EXPECT_EQ(i, 3);
    EXPECT_EQ(j, 2);
    EXPECT_EQ(k, 4);
    map.worldToMap(min - cVector3(1e300, 0, 0), i, j, k);
    EXPECT_LT(i, 0);

    // All lattice points: 0 on the last planes, the stored value elsewhere.
    const std::vector<double> all = map.getAverageValue();
    EXPECT_NEAR(all[(2 * 4 + 1) * 6 + 3], map.mData[2][1][3], 1e-12);
    EXPECT_EQ(all[(4 * 4 + 1) * 6 + 3], 0.0);
    double lo, hi;
    map.getMinMaxValues(lo, hi);
    EXPECT_NEAR(lo, 0.0, 1e-12);  // the last planes
    EXPECT_NEAR(hi, linear(3, 0, 4), 1e-12);
}

TEST(cDensityMapInterface, LoadFromValues) {
    const cGrid grid = makeGrid(cVector3(1, 2, 3), cVector3(0.5, 0.5, 0.5), 2, 3, 4);
    cDensityMapCCP4 map = makeMap(grid, flatPlusOne);
    map.mMeanDensity = 42.0f;
    EXPECT_EQ(map.mMinDensity, 1.0f);
    EXPECT_EQ(map.mMaxDensity, 124.0f);
    EXPECT_EQ(map.mOrigin, cVector3(1, 2, 3));
    EXPECT_EQ(map.mVoxelSize, grid.mCellDim);
    EXPECT_EQ(map.mAxes[1], cVector3(0, 1, 0));
    EXPECT_EQ(map.mData[1][2][3], flatPlusOne(1, 2, 3));
    EXPECT_EQ(map.getDensity(1, 0, 2), flatPlusOne(1, 0, 2));

    std::vector<double> shortValues(23, 5.0);
    try {
        map.loadFromValues(shortValues, grid);
        FAIL() << "no exception";
    } catch (std::invalid_argument const& e) {
        EXPECT_EQ(std::string(e.what()), "values.size() < grid.getTotalSize()");
    }
    EXPECT_EQ(map.mData[1][2][3], flatPlusOne(1, 2, 3));
    EXPECT_EQ(map.mMaxDensity, 124.0f);

    std::vector<double> longValues(30, 5.0);
    longValues[0] = -2.0;
    longValues[29] = 99.0;  // beyond the grid: ignored
    map.loadFromValues(longValues, grid);
    EXPECT_EQ(map.mMinDensity, -2.0f);
    EXPECT_EQ(map.mMaxDensity, 5.0f);
    EXPECT_EQ(map.mMeanDensity, 42.0f);
    EXPECT_EQ(map.mData.size(), 24u);
}

TEST(cDensityMapInterface, Statistics) {
    const cGrid grid = makeGrid(cVector3(0, 0, 0), cVector3(1, 1, 1), 1, 2, 2);
    cDensityMapCCP4 map = makeMap(grid, [](unsigned int, unsigned int j, unsigned int k) {
        const double v[4] = {1.0, 2.0, 3.0, 10.0};
        return v[j * 2 + k];
    });
    map.computeAvMaxMinDensity();
    EXPECT_EQ(map.mMinDensity, 0.0f);  // starts at 0
    EXPECT_EQ(map.mMaxDensity, 10.0f);
    EXPECT_EQ(map.mMeanDensity, 4.0f);
    map.analyzeDensity();
    EXPECT_EQ(map.mMinDensity, 1.0f);
    EXPECT_EQ(map.mMaxDensity, 10.0f);
    EXPECT_EQ(map.mMeanDensity, 4.0f);

    // s = sqrt(9 + 4 + 1 + 36)/4 = 1.77; values below 4 + 2 s = 7.54 go.
    map.regularizeEMDensity();
    EXPECT_EQ(map.mData.values(), (std::vector<double>{0.0, 0.0, 0.0, 10.0}));

    const cDensityMapCCP4 weighted =
        makeMap(makeGrid(cVector3(1, 1, 1), cVector3(2, 2, 2), 2, 2, 2),
                [](unsigned int i, unsigned int j, unsigned int k) { return i == 1 && j == 0 && k == 1 ? 3.0 : (i + j + k == 0 ? 1.0 : 0.0); });
    // (3 * (3, 1, 3) + 1 * (1, 1, 1)) / 4
    EXPECT_NEAR((weighted.getWeightedCenter() - cVector3(2.5, 1.0, 2.5)).norm(), 0.0, 1e-12);
}

TEST(cDensityMapInterface, CropBox) {
    const cDensityMapCCP4 map = makeMap(makeGrid(cVector3(-1, 0, 0), cVector3(1, 1, 1), 5, 5, 5),
                                        [](unsigned int i, unsigned int j, unsigned int k) {
                                            return (i == 1 && j == 3 && k == 2) || (i == 3 && j == 1 && k == 4) ? 5.0 : 0.0;
                                        });
    const cBBox box = map.getCropBBox(1.0);
    EXPECT_EQ(box.mMin, cVector3(0, 1, 2));
    EXPECT_EQ(box.mMax, cVector3(2, 3, 4));
    const cBBox none = map.getCropBBox(5.0);
    EXPECT_EQ(none.mMin, cVector3(-1, -1, -1));
    EXPECT_EQ(none.mMax, cVector3(1, 1, 1));
}

TEST(cDensityMapInterface, Histogram) {
    // 0, 1, ..., 255 over min 0 and max 255: width 255/128, so bin b - 1
    // holds the v with trunc(v * 128/255) = b: two values or one.  v = 0 and
    // v = 1 fall below the first bin, v = 255 lands in bin 127.
    cDensityMapCCP4 map = makeMap(makeGrid(cVector3(0, 0, 0), cVector3(1, 1, 1), 4, 8, 8),
                                  [](unsigned int i, unsigned int j, unsigned int k) { return (i * 8.0 + j) * 8.0 + k; });
    map.analyzeDensity();
    map.computeHistogram();
    EXPECT_EQ(map.mHasHistogram, 1);
    int counted = 0;
    for (int b = 0; b < 128; ++b) {
        int n = 0;
        for (int v = 0; v < 256; ++v) n += (v * 128) / 255 == b + 1;
        counted += n;
        EXPECT_EQ(map.mHistogram[b], n / 2.0f) << b;
    }
    EXPECT_EQ(counted, 254);
    EXPECT_EQ(map.mHistogram[127], 0.5f);
    EXPECT_EQ(map.mHistogram[map.mModeBin], 1.0f);

    // The first voxel, z outermost and x innermost, to raise the best count
    // is the mode: 5.5 (bin 4), 7.5 (bin 6), 7.2 (bin 6, count 2), 5.1
    // (bin 4, count 2 but not more).
    cDensityMapCCP4 small = makeMap(makeGrid(cVector3(0, 0, 0), cVector3(1, 1, 1), 2, 1, 2),
                                    [](unsigned int i, unsigned int, unsigned int k) {
                                        const double v[2][2] = {{5.5, 7.2}, {7.5, 5.1}};
                                        return v[i][k];
                                    });
    small.mMinDensity = 0.0f;
    small.mMaxDensity = 128.0f;
    small.computeHistogram();
    EXPECT_EQ(small.mModeBin, 6);
    EXPECT_EQ(small.mModeDensity, 7.2f);
    EXPECT_EQ(small.mModeDensityCopy, 7.2f);
    EXPECT_EQ(small.mHistogram[4], 1.0f);
    EXPECT_EQ(small.mHistogram[6], 1.0f);
    EXPECT_EQ(small.mHistogram[5], 0.0f);

    map.mModeDensity = 255.0f;
    map.updateBin();
    EXPECT_EQ(map.mModeBin, 127);
    map.mModeDensity = 0.5f;
    map.updateBin();
    EXPECT_EQ(map.mModeBin, 0);

    // All values equal: no range, no histogram.
    cDensityMapCCP4 flat = makeMap(makeGrid(cVector3(0, 0, 0), cVector3(1, 1, 1), 2, 2, 2),
                                   [](unsigned int, unsigned int, unsigned int) { return 3.0; });
    flat.analyzeDensity();
    flat.computeHistogram();
    EXPECT_EQ(flat.mHasHistogram, 0);
    // Statistics that miss every value: nothing to count, no histogram.
    flat.mMinDensity = 10.0f;
    flat.mMaxDensity = 20.0f;
    flat.computeHistogram();
    EXPECT_EQ(flat.mHasHistogram, 0);
    EXPECT_EQ(flat.mHistogram[0], 0.0f);
}

TEST(cDensityMapInterface, Channels) {
    cDensityMapCCP4 map = makeMap(makeGrid(cVector3(0, 0, 0), cVector3(1, 1, 1), 1, 1, 2),
                                  [](unsigned int, unsigned int, unsigned int) { return 0.0; });
    EXPECT_THROW(map.chooseType(0), std::out_of_range);
    map.mNumChannels = 2;
    map.mChannels = {1.0f, 2.0f, 300.0f, 4.0f};
    map.mChannelCounts = {1, 5};
    EXPECT_THROW(map.chooseType(2), std::out_of_range);
    map.chooseType(1);
    EXPECT_EQ(map.mData.values(), (std::vector<double>{2.0, 4.0}));
    // -T ln(sum exp(-c/T)) over the channels whose exponent stays below 100.
    map.meanDensity(1.0f);
    EXPECT_NEAR(map.mData[0][0][0], -std::log(std::exp(-1.0) + std::exp(-2.0)), 1e-6);
    map.mChannels[2] = -300.0f;  // exponent 300: left out
    map.meanDensity(1.0f);
    EXPECT_NEAR(map.mData[0][0][1], 4.0, 1e-6);
    map.normalize(3);
    EXPECT_EQ(map.mChannels, (std::vector<float>{0.5f, 1.0f, -300.0f, 4.0f}));
    map.mChannelCounts.clear();
    EXPECT_THROW(map.normalize(3), std::out_of_range);
}

namespace {

// A field that knows its coefficients: the linear function 1 + i + 2j + 3k.
class cLinearField : public cDecomposition {
public:
    double getCoef(int i, int j, int k) const override { return 1.0 + i + 2.0 * j + 3.0 * k; }
};

// A map whose point lookup is replaced.
class cConstantLookupMap : public cDensityMapCCP4 {
public:
    double getValue(cVector3 const&) const override { return 42.0; }
    using cDensityMapCCP4::getValue;
};

}  // namespace

TEST(cDensityMapInterface, ResamplingAnotherField) {
    cLinearField field;
    field.mGrid = makeGrid(cVector3(0, 0, 0), cVector3(1, 1, 1), 3, 3, 4);
    cDensityMapCCP4 map;
    map.loadFromDecomposition(field);
    EXPECT_EQ(map.mGrid, field.mGrid);
    // The lattice points of the lower corner cell are inside the box only
    // off the lower faces: the base interpolation gives 0 on every face.
    EXPECT_EQ(map.mData[0][1][1], 0.0);
    EXPECT_NEAR(map.mData[1][1][1], 1.0 + 1 + 2 + 3, 1e-12);
    EXPECT_NEAR(map.mData[1][1][2], 1.0 + 1 + 2 + 6, 1e-12);
    EXPECT_EQ(map.mData[2][1][1], 0.0);
    EXPECT_FLOAT_EQ(map.mMinDensity, 0.0f);
    EXPECT_FLOAT_EQ(map.mMaxDensity, 10.0f);
    // A map resampled from itself reads its own points through the cell
    // frame: every value stays but those of the last planes, which give 0.
    cDensityMapCCP4 self = makeMap(makeGrid(cVector3(1, 2, 3), cVector3(1, 1, 1), 3, 3, 3), flatPlusOne);
    self.loadFromDecomposition(self);
    EXPECT_EQ(self.mData[0][1][0], flatPlusOne(0, 1, 0));
    EXPECT_EQ(self.mData[1][1][1], flatPlusOne(1, 1, 1));
    EXPECT_EQ(self.mData[2][1][1], 0.0);
    EXPECT_EQ(self.mData[1][2][1], 0.0);
    EXPECT_EQ(self.mMinDensity, 0.0f);
    EXPECT_EQ(self.mMaxDensity, 112.0f);
    EXPECT_EQ(self.mOrigin, cVector3(1, 2, 3));
}

TEST(cDensityMapInterface, VirtualLookupsAndCopies) {
    cConstantLookupMap map;
    map.loadFromValues(std::vector<double>(8, 1.0), makeGrid(cVector3(0, 0, 0), cVector3(1, 1, 1), 2, 2, 2));
    EXPECT_EQ(map.getValue(0.5, 0.5, 0.5), 42.0);

    cDensityMapCCP4 source = makeMap(makeGrid(cVector3(0, 0, 0), cVector3(1, 1, 1), 2, 2, 2), flatPlusOne);
    cDensityMapCCP4 copy(source);
    copy.mData[1][1][1] = -5.0;
    EXPECT_EQ(source.mData[1][1][1], flatPlusOne(1, 1, 1));
    cDensityMapCCP4 assigned;
    assigned = source;
    assigned.mData[0][0][0] = -5.0;
    EXPECT_EQ(source.mData[0][0][0], 1.0);
}

TEST(cDensityMapInterface, CoefficientsAreNotDefinedForMaps) {
    const cDensityMapCCP4 map = makeMap(makeGrid(cVector3(0, 0, 0), cVector3(1, 1, 1), 2, 2, 2), flatPlusOne);
    try {
        map.getCoef(0, 0, 0);
        ADD_FAILURE() << "getCoef returned";
    } catch (std::logic_error const& e) {
        EXPECT_STREQ(e.what(), "cDecomposition:Not defined");
    }
}
