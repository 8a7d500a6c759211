#ifndef VARNELO_TESTS_DENSITYREADER_MAPFILEWRITER_H
#define VARNELO_TESTS_DENSITYREADER_MAPFILEWRITER_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// Writes small CCP4 files word by word, in either byte order, with any
// header the tests need (broken ones included).  The value of file point
// (c, r, s) is c + 10 r + 100 s + 0.25, so that every value tells where it
// came from.  The machine stamp stays 0, as in files of older programs: the
// reader tells the byte order from MODE.
struct MapFileSpec {
    std::int32_t n[3] = {2, 3, 4};
    std::int32_t mode = 2;
    std::int32_t start[3] = {0, 0, 0};
    std::int32_t intervals[3] = {2, 3, 4};
    float cell[3] = {2.0f, 3.0f, 4.0f};
    float angles[3] = {90.0f, 90.0f, 90.0f};
    std::int32_t axes[3] = {1, 2, 3};
    float stats[3] = {0.25f, 321.25f, 160.75f};
    std::int32_t nsymbt = 0;
    float origin[3] = {0.0f, 0.0f, 0.0f};
    bool mapWord = true;
    bool bigEndian = false;
    // Bytes of symmetry records actually written between header and data.
    std::int64_t symmetryBytes = 0;
    // Bytes appended after the data, or (negative) cut from the end.
    std::int64_t tailBytes = 0;

    static float value(std::int64_t c, std::int64_t r, std::int64_t s) {
        return static_cast<float>(c + 10 * r + 100 * s) + 0.25f;
    }

    std::string bytes() const {
        std::string out(1024, '\0');
        auto put = [&](int word, std::uint32_t v) {
            if (bigEndian) v = __builtin_bswap32(v);
            std::memcpy(&out[4 * (word - 1)], &v, 4);
        };
        auto putInt = [&](int word, std::int32_t v) {
            std::uint32_t u;
            std::memcpy(&u, &v, 4);
            put(word, u);
        };
        auto putReal = [&](int word, float v) {
            std::uint32_t u;
            std::memcpy(&u, &v, 4);
            put(word, u);
        };
        for (int a = 0; a < 3; ++a) {
            putInt(1 + a, n[a]);
            putInt(5 + a, start[a]);
            putInt(8 + a, intervals[a]);
            putReal(11 + a, cell[a]);
            putReal(14 + a, angles[a]);
            putInt(17 + a, axes[a]);
            putReal(20 + a, stats[a]);
            putReal(50 + a, origin[a]);
        }
        putInt(4, mode);
        putInt(23, 1);
        putInt(24, nsymbt);
        if (mapWord) std::memcpy(&out[208], "MAP ", 4);
        out.append(static_cast<std::size_t>(symmetryBytes), 'S');
        if (n[0] > 0 && n[1] > 0 && n[2] > 0 && n[0] < 1000 && n[1] < 1000 && n[2] < 1000)
            for (std::int32_t s = 0; s < n[2]; ++s)
                for (std::int32_t r = 0; r < n[1]; ++r)
                    for (std::int32_t c = 0; c < n[0]; ++c) {
                        const float v = value(c, r, s);
                        std::uint32_t u;
                        std::memcpy(&u, &v, 4);
                        if (bigEndian) u = __builtin_bswap32(u);
                        out.append(reinterpret_cast<char const*>(&u), 4);
                    }
        if (tailBytes >= 0)
            out.append(static_cast<std::size_t>(tailBytes), '\0');
        else
            out.resize(out.size() - static_cast<std::size_t>(-tailBytes));
        return out;
    }

    void write(std::string const& path) const {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        const std::string data = bytes();
        file.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
};

#endif
