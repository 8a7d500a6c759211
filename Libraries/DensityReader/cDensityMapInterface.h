#ifndef VARNELO_DENSITYREADER_CDENSITYMAPINTERFACE_H
#define VARNELO_DENSITYREADER_CDENSITYMAPINTERFACE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Decompositions/cDecomposition.h"
#include "Math/cBBox.h"
#include "Math/cGrid.h"
#include "Math/cVector3.h"

// A density map: one double per point of mGrid, the frame of the map (voxel
// size along the cell axes, origin, cell axes), its statistics and a
// 128-bin histogram.  A file format derives from it and implements load,
// save and supportedExtension (cDensityMapCCP4 is the one format).
//
// Frames.  The grid is axis-aligned: mGrid.mBBox runs from mOrigin to the
// far corner of the map and cell = extent/(count - 1).  For an orthogonal
// cell the grid frame and the cell frame coincide; for a skewed cell the
// point lookups (getValue) use the grid box, the interpolation
// (getAverageValue) and mapToWorld/worldToMap use the cell axes.
//
// Copies are deep: a copy and its source never share values.  Nothing here
// locks: different maps may be used from different threads, and a map may
// be read from several threads while nobody changes it.
class cDensityMapInterface : public cDecomposition {
public:
    // The values, indexed [x][y][z] (mData[i][j][k]) and stored in one
    // block in the grid's flat order (i*ny + j)*nz + k, so that whole-map
    // passes walk memory once and data() can be handed to code that works
    // on flat arrays.
    class cValueArray {
    public:
        class cPlane {
        public:
            cPlane(double* first, std::size_t nz) : mFirst(first), mNz(nz) {}
            double* operator[](std::size_t j) const { return mFirst + j * mNz; }

        private:
            double* mFirst;
            std::size_t mNz;
        };
        class cConstPlane {
        public:
            cConstPlane(double const* first, std::size_t nz) : mFirst(first), mNz(nz) {}
            double const* operator[](std::size_t j) const { return mFirst + j * mNz; }

        private:
            double const* mFirst;
            std::size_t mNz;
        };

        cValueArray() : mNx(0), mNy(0), mNz(0) {}
        // nx*ny*nz zeros; the caller keeps the product within the memory.
        cValueArray(std::size_t nx, std::size_t ny, std::size_t nz)
            : mValues(nx * ny * nz, 0.0), mNx(nx), mNy(ny), mNz(nz) {}

        cPlane operator[](std::size_t i) { return cPlane(mValues.data() + i * mNy * mNz, mNz); }
        cConstPlane operator[](std::size_t i) const { return cConstPlane(mValues.data() + i * mNy * mNz, mNz); }

        double* data() { return mValues.data(); }
        double const* data() const { return mValues.data(); }
        std::size_t size() const { return mValues.size(); }
        bool empty() const { return mValues.empty(); }
        std::size_t extent(int axis) const { return axis == 0 ? mNx : (axis == 1 ? mNy : mNz); }
        std::vector<double> const& values() const { return mValues; }

    private:
        std::vector<double> mValues;
        std::size_t mNx, mNy, mNz;
    };

    // 1 after computeHistogram filled the bins, 0 when it found nothing to
    // count.
    int mHasHistogram;
    cValueArray mData;
    // Optional per-voxel channels: mNumChannels floats per voxel, voxel
    // after voxel in flat order (channel c of flat index l at
    // l*mNumChannels + c), and one count per voxel in flat order.  No reader
    // fills them; whoever uses chooseType, meanDensity or normalize sets
    // them together with mNumChannels.
    std::vector<float> mChannels;
    std::vector<std::int16_t> mChannelCounts;
    int mNumChannels;
    // Voxel size along the cell axes X, Y, Z (angstrom).
    cVector3 mVoxelSize;
    // Cartesian position of voxel (0, 0, 0).
    cVector3 mOrigin;
    // Unit vectors of the cell axes X, Y, Z in Cartesian coordinates.
    cVector3 mAxes[3];
    // Histogram bins, normalised to the largest bin.
    std::array<float, 128> mHistogram;
    // Smallest, largest and mean density; for a map read from a file, the
    // file's AMIN, AMAX and AMEAN until a statistics operation replaces them.
    float mMinDensity, mMaxDensity, mMeanDensity;
    // Density of the voxel that last raised the largest histogram bin, its
    // copy taken when the histogram is complete, and that bin.
    float mModeDensity;
    float mModeDensityCopy;
    int mModeBin;

    // An empty map: empty grid, no values, zero vectors, zero statistics.
    cDensityMapInterface();
    cDensityMapInterface(cDensityMapInterface const& other) = default;
    cDensityMapInterface& operator=(cDensityMapInterface const& other) = default;
    ~cDensityMapInterface() override;

    // mData at the grid index of p, 0 unless p lies strictly inside the grid
    // box (and, for a grid whose box outruns its points, on a stored point).
    double getValue(cVector3 const& p) const override;
    // The lookup above at (x, y, z), through the virtual call.
    double getValue(double x, double y, double z) const override;
    // Trilinear interpolation in the cell frame; 0 outside the map and in
    // its last cell along each axis.
    double getAverageValue(cVector3 const& p) const override;

    // Reads the file into this map; on failure reports it and leaves the
    // map as it was.  Returns true on success.
    [[nodiscard]] virtual bool load(std::string const& path) = 0;
    // Writes this map to the file; returns false (after a message) when
    // that failed.
    virtual bool save(std::string const& path) = 0;
    // The file extensions the format reads.
    virtual std::set<std::string> const& supportedExtension() const = 0;

    // All values in flat order, as the search sees them: the voxels of the
    // lower faces of the grid (an index 0), and those of an upper face whose
    // lattice position reaches the far corner of the box, give 0; every
    // other point gives its own stored value.  The lattice position of
    // (i, j, k) is (i*cell.x + min.x, j*cell.y + min.y, k*cell.z + min.z).
    virtual std::vector<double> getValue() const;
    // Per axis, which of the grid's points getValue() keeps as they are
    // (1) rather than read as 0, for values that cover the whole grid, or,
    // given, the first extents points of each axis.
    std::array<std::vector<char>, 3> keptAlongAxes() const;
    std::array<std::vector<char>, 3> keptAlongAxes(std::array<std::size_t, 3> const& extents) const;
    // getAverageValue at every lattice point, flat order.
    virtual std::vector<double> getAverageValue() const;

    // mData[i][j][k] without checks: the caller keeps the indices on the grid.
    double getDensity(int i, int j, int k) const { return mData[i][j][k]; }

    // min, max and mean of the values; min and max start at 0, so the
    // stored min is never above 0 and the stored max never below 0.
    void computeAvMaxMinDensity();
    // The true min and max of the values; the mean is left as it was.
    void analyzeDensity();
    // Zeroes every value below mMeanDensity + 2 s, s = sqrt(sum (v - mean)^2)/N.
    void regularizeEMDensity();
    // Replaces grid, frame (identity axes, voxel = cell, origin = min corner)
    // and values by the first getTotalSize() elements of values (flat
    // order); min and max follow the new values, the mean and any file
    // header words are left as they were.  Throws std::invalid_argument
    // "values.size() < grid.getTotalSize()" (map unchanged) when values is
    // too short.
    void loadFromValues(std::vector<double> const& values, cGrid const& grid);
    // Resamples another field on that field's own grid through its
    // getAverageValue; min and max from its getMinMaxValues.
    void loadFromDecomposition(cDecomposition const& field);
    // Voxel indices of p in the cell frame (floors, no bound check).
    void worldToMap(cVector3 const& p, int& i, int& j, int& k) const;
    // Cartesian position of voxel (i, j, k): origin + i vx X + j vy Y + k vz Z.
    void mapToWorld(int const& i, int const& j, int const& k, cVector3& p) const;
    // Density-weighted centre in Cartesian coordinates.
    cVector3 getWeightedCenter() const;
    // 128 bins over [mMinDensity, mMaxDensity], normalised to the largest;
    // the mode is the voxel (z outermost, x innermost) that first reached
    // the largest count.  Values in the lowest 1/128 of the range are not
    // counted.
    void computeHistogram();
    // mModeBin from mModeDensity.
    void updateBin();
    // Values from per-voxel channels (see mChannels); these three throw
    // std::out_of_range when the channels do not cover the map.
    void chooseType(int channel);
    void meanDensity(float temperature);
    void normalize(int n);
    // Box of the lattice positions (grid frame) of the voxels above the
    // threshold; a default box when there is none.
    cBBox getCropBBox(double threshold) const;

private:
    void checkChannels(char const* operation) const;
    // mGrid := grid, with the frame of a plain grid: identity axes, voxel =
    // cell, origin = min corner.
    void takeGridFrame(cGrid const& grid);
};

#endif
