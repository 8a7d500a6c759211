// Density maps on the road of a run: loading a map (the largest real map of
// the project's data, and generated maps up to 512^3 in both axis orders),
// the search's copy of its values, saving, the per-rotation interpolation
// of the map on its rotated grid, and building the rotation set.
//
// The real map is the npc1 map of the end-to-end tests (100^3, kept
// compressed in tests/data/e2e and expanded once into /tmp), or the file
// named by VARNELO_BENCH_MAP.  Files written into /tmp are removed at exit.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "DensityReader/cDensityMapCCP4.h"
#include "Interpolation/lerp.h"
#include "Sampler/cAngularSampler.h"

namespace {

std::vector<std::string>& generatedFiles() {
    static std::vector<std::string> files;
    return files;
}

void removeGenerated() {
    for (std::string const& f : generatedFiles()) std::remove(f.c_str());
}

// A path in /tmp that is removed at exit.
std::string temporaryPath(std::string const& name) {
    if (generatedFiles().empty()) std::atexit(removeGenerated);
    generatedFiles().push_back("/tmp/varnelo_map_benchmark_" + std::to_string(getpid()) + "_" + name);
    return generatedFiles().back();
}

// The expanded copy of a gzip file, or "" when it cannot be made.
std::string expanded(char const* gzipPath) {
    gzFile in = gzopen(gzipPath, "rb");
    if (!in) return "";
    const std::string path = temporaryPath("real.mrc");
    FILE* out = std::fopen(path.c_str(), "wb");
    bool ok = out != nullptr;
    char buffer[1 << 16];
    int got = 0;
    while (ok && (got = gzread(in, buffer, sizeof buffer)) > 0)
        ok = std::fwrite(buffer, 1, static_cast<std::size_t>(got), out) == static_cast<std::size_t>(got);
    ok = ok && got == 0;
    gzclose(in);
    if (out) ok = std::fclose(out) == 0 && ok;
    return ok ? path : "";
}

std::string realMapPath() {
    if (char const* path = std::getenv("VARNELO_BENCH_MAP")) return path;
    static const std::string path = expanded(VARNELO_TEST_DATA_DIR "/e2e/emd_6640_bin2_crop100.mrc.gz");
    return path;
}

// An n^3 mode-2 map; with axes 3 2 1 the file's columns run along z, the
// fastest index of the map, otherwise along x.
std::string const& generatedMap(int n, bool zColumns) {
    static std::map<std::pair<int, bool>, std::string> paths;
    std::string& path = paths[{n, zColumns}];
    if (!path.empty()) return path;
    path = temporaryPath(std::to_string(n) + (zColumns ? "_zyx" : "_xyz") + ".map");
    unsigned char header[1024] = {};
    const int words[] = {n, n, n, 2, 0, 0, 0, n, n, n};
    std::memcpy(header, words, sizeof(words));
    const float cell[6] = {2.0f * n, 2.0f * n, 2.0f * n, 90.0f, 90.0f, 90.0f};
    std::memcpy(header + 40, cell, sizeof(cell));
    const int axes[3] = {zColumns ? 3 : 1, 2, zColumns ? 1 : 3};
    std::memcpy(header + 64, axes, sizeof(axes));
    std::memcpy(header + 208, "MAP ", 4);
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(header, 1, sizeof(header), file);
    std::vector<float> section(static_cast<std::size_t>(n) * n);
    for (int s = 0; s < n; ++s) {
        for (std::size_t l = 0; l < section.size(); ++l) section[l] = static_cast<float>((l * 7 + s) % 101) * 0.01f;
        std::fwrite(section.data(), sizeof(float), section.size(), file);
    }
    std::fclose(file);
    return path;
}

void BM_LoadRealMap(benchmark::State& state) {
    const std::string path = realMapPath();
    if (path.empty() || access(path.c_str(), R_OK) != 0) {
        state.SkipWithError(("no real map at '" + path + "'").c_str());
        return;
    }
    std::size_t points = 0;
    for (auto _ : state) {
        cDensityMapCCP4 map;
        if (!map.load(path)) state.SkipWithError("load failed");
        points = map.mData.size();
        benchmark::DoNotOptimize(map.mData.data());
    }
    state.counters["points"] = static_cast<double>(points);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * points * sizeof(float)));
}
BENCHMARK(BM_LoadRealMap)->Unit(benchmark::kMillisecond);

void BM_LoadGeneratedMap(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string& path = generatedMap(n, state.range(1) != 0);
    for (auto _ : state) {
        cDensityMapCCP4 map;
        if (!map.load(path)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(map.mData.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n) * n * n * 4);
}
BENCHMARK(BM_LoadGeneratedMap)
    ->ArgsProduct({{128, 256}, {0, 1}})
    ->ArgNames({"n", "zColumns"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
// 512^3: 512 MB of file, 1 GB of values and the grid's index table.
BENCHMARK(BM_LoadGeneratedMap)
    ->ArgsProduct({{512}, {0, 1}})
    ->ArgNames({"n", "zColumns"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_SearchValues(benchmark::State& state) {
    cDensityMapCCP4 map;
    if (!map.load(generatedMap(static_cast<int>(state.range(0)), false))) state.SkipWithError("load failed");
    for (auto _ : state) {
        std::vector<double> values = map.getValue();
        benchmark::DoNotOptimize(values.data());
    }
}
BENCHMARK(BM_SearchValues)->Arg(128)->Unit(benchmark::kMillisecond);

void BM_SaveMap(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    cDensityMapCCP4 map;
    if (!map.load(generatedMap(n, false))) state.SkipWithError("load failed");
    const std::string out = "/tmp/varnelo_map_benchmark_" + std::to_string(getpid()) + "_saved.map";
    for (auto _ : state)
        if (!map.save(out)) state.SkipWithError("save failed");
    std::remove(out.c_str());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n) * n * n * 4);
}
BENCHMARK(BM_SaveMap)->Arg(128)->Unit(benchmark::kMillisecond);

// One rotation of the scan: the grid's rotated points, then the map
// interpolated there, into buffers kept from one rotation to the next.
void BM_RotateMap(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    cDensityMapCCP4 map;
    if (!map.load(generatedMap(n, false))) state.SkipWithError("load failed");
    const std::vector<double> values = map.getValue();
    const cGrid& grid = map.mGrid;
    const cVector3 centre = (grid.mBBox.mMin + grid.mBBox.mMax) * 0.5;
    std::vector<cVector3> positions(values.size());
    std::vector<double> rotated(values.size());
    double angle = 0.0;
    for (auto _ : state) {
        cMatrix33 R;
        R.rotationXYZ(angle, 0.5 * angle, 0.25);
        angle += 0.1;
        grid.getRotatedPos(R, centre, positions);
        lerp::lerp3d(positions, grid, values, rotated);
        benchmark::DoNotOptimize(rotated.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}
BENCHMARK(BM_RotateMap)->Arg(128)->Unit(benchmark::kMillisecond);

void BM_ConstructRotations(benchmark::State& state) {
    for (auto _ : state) {
        auto rotations = cAngularSampler::constructRotations(static_cast<double>(state.range(0)));
        benchmark::DoNotOptimize(rotations.data());
    }
}
BENCHMARK(BM_ConstructRotations)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
