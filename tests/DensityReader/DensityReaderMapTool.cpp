// Command-line access to the CCP4 reader and writer for the mrcfile client
// test:
//   DensityReaderMapTool describe MAP   prints the header fields, frame and
//                                       values (flat order) of the loaded map
//   DensityReaderMapTool copy IN OUT    loads IN and saves it as OUT
// Exit status 0 on success, 1 when a load or save failed.
#include <cstdio>
#include <exception>
#include <string>

#include "DensityReader/cDensityMapCCP4.h"

namespace {

bool load(cDensityMapCCP4& map, char const* path) {
    try {
        return map.load(path);
    } catch (std::exception const& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
}

void describe(cDensityMapCCP4 const& map) {
    std::printf("counts %u %u %u\n", map.mGrid.nx, map.mGrid.ny, map.mGrid.nz);
    std::printf("header %d %d %d %d %d %d %d %d %d %d %d %d %d\n", map.NC, map.NR, map.NS, map.MODE, map.NCSTART,
                map.NRSTART, map.NSSTART, map.NX, map.NY, map.NZ, map.MAPC, map.MAPR, map.MAPS);
    std::printf("cell %.9g %.9g %.9g %.9g %.9g %.9g\n", map.X, map.Y, map.Z, map.ALPHA, map.BETA, map.GAMMA);
    std::printf("stats %.9g %.9g %.9g\n", map.mMinDensity, map.mMaxDensity, map.mMeanDensity);
    std::printf("originwords %.9g %.9g %.9g\n", map.XORIGIN, map.YORIGIN, map.ZORIGIN);
    std::printf("origin %.17g %.17g %.17g\n", map.mOrigin.x, map.mOrigin.y, map.mOrigin.z);
    std::printf("voxel %.17g %.17g %.17g\n", map.mVoxelSize.x, map.mVoxelSize.y, map.mVoxelSize.z);
    std::printf("values");
    for (double v : map.mData.values()) std::printf(" %.9g", v);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    cDensityMapCCP4 map;
    if (command == "describe" && argc == 3) {
        if (!load(map, argv[2])) return 1;
        describe(map);
        return 0;
    }
    if (command == "copy" && argc == 4) {
        if (!load(map, argv[2])) return 1;
        return map.save(argv[3]) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: %s describe MAP | copy IN OUT\n", argv[0]);
    return 2;
}
