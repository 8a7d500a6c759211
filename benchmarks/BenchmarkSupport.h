#ifndef VARNELO_BENCHMARKS_BENCHMARKSUPPORT_H
#define VARNELO_BENCHMARKS_BENCHMARKSUPPORT_H

// Inputs and measuring aids that several benchmark programs share.

#include <armadillo>
#include <array>
#include <cstddef>
#include <vector>

#include "Math/cGrid.h"
#include "PDB/cPDBAtom.h"

// An oracle with its evaluations counted: values, and gradients with
// Hessians (one per step of a trust-region solver).
template <typename Oracle>
class CountingOracle : public Oracle {
public:
    using Oracle::Oracle;
    double getFunctionValue(arma::Col<double> const& x) override {
        ++values;
        return Oracle::getFunctionValue(x);
    }
    double getFunctionGradiantAndHessian(arma::Col<double> const& x, arma::Col<double>& grad,
                                         arma::Mat<double>& hess) override {
        ++hessians;
        return Oracle::getFunctionGradiantAndHessian(x, grad, hess);
    }
    unsigned long values = 0;
    unsigned long hessians = 0;
};

// Adenylate kinase, the real structure most benchmarks run on.
inline constexpr char AKE_PDB[] = VARNELO_TEST_DATA_DIR "/structures/pdb1ake.pdb";

// A structure as loadFromPDB reads it.
struct Structure {
    std::vector<cPDBAtom> atoms;
    std::vector<double> masses;
    std::vector<int> blocks;
};

Structure loadStructure(char const* path);

// The atom positions of AKE_PDB, read on the first call.
std::vector<std::array<double, 3>> const& akePositions();

// n x n x n points, 1 angstrom apart, the first at min.
cGrid cubicGrid(cVector3 const& min, unsigned n);

// count values uniform in [0, 1), the same for the same seed.
std::vector<double> randomValues(std::size_t count, unsigned seed);

// The process's peak resident memory so far (ru_maxrss), in MiB.
double peakResidentMiB();

// Sends standard output to /dev/null while it lives, so that console lines
// and progress bars do not mix with the results.  Where /dev/null cannot be
// opened, the output stays as it is.
class QuietStdout {
public:
    QuietStdout();
    ~QuietStdout();
    QuietStdout(QuietStdout const&) = delete;
    QuietStdout& operator=(QuietStdout const&) = delete;

private:
    int mSaved;
};

#endif
