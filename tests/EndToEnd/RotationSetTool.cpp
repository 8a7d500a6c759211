// Prints the rotation set of the search for an angular step (degrees), one
// rotation a line: the three angles as the solution files report them
// (alpha, beta, gamma) and the nine entries of rotationXYZ(alpha, beta, gamma)
// row by row.  The end-to-end tests move structures by rotations of this
// set, so that the search can find them again exactly.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "Math/cMatrix33.h"
#include "Sampler/cAngularSampler.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s STEP\n", argv[0]);
        return 2;
    }
    try {
        for (const auto& t : cAngularSampler::constructRotations(std::atof(argv[1]))) {
            cMatrix33 R;
            R.rotationXYZ(t[0], t[1], t[2]);
            double m[9];
            R.toArray(m);
            std::printf("%.17g %.17g %.17g", t[0], t[1], t[2]);
            for (double v : m) std::printf(" %.17g", v);
            std::printf("\n");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
