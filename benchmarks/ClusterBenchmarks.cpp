// The clustering stage of a default run: 10000 solutions (nsolutions 1000 x
// nclusters 10), best first, thinned into 10 clusters with the radius of
// gyration as threshold.  The structure has 2000 atoms; each record carries
// the gradient and Hessian of 10 modes, as the search's records do.
// BM_ClusterSpread draws placements all over a 100^3 angstrom map (the set
// fills quickly and most solutions are turned away at once);
// BM_ClusterAroundPeaks draws them around 12 peaks, so that most solutions
// meet a member of their own cluster.  Best first, a full set turns most
// solutions away after one comparison of scores; BM_ClusterAroundPeaksShuffled
// inserts the same solutions in random order, so that nearly every one is
// placed, compared with the members and removes or is removed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <vector>

#include "Application/ConformationCluster.h"
#include "BenchmarkSupport.h"
#include "CrossCorrelation/FlexibleFitConformation.h"
#include "Math/GeometryHelpers.h"

namespace {

using Conf = ZarvineFlexibleFitConformation;

struct Setup {
    cGrid mapGrid = cubicGrid(cVector3(-50.0, -50.0, -50.0), 100);
    cBBox mapBox = mapGrid.mBBox;
    cGrid structureGrid = cubicGrid(cVector3(-20.0, -20.0, -20.0), 40);
    std::shared_ptr<const cGrid> searchGrid = std::make_shared<const cGrid>(cubicGrid(cVector3(-20.0, -20.0, -20.0), 128));
    std::vector<std::array<double, 3>> positions;
    std::vector<Conf> solutions;
    double threshold;

    Setup(bool aroundPeaks, bool bestFirst) {
        std::mt19937 rng(17);
        std::normal_distribution<double> atom(0.0, 8.0);
        for (int i = 0; i < 2000; ++i) positions.push_back({{atom(rng), atom(rng), atom(rng)}});
        threshold = getRadiusOfGyration(positions);

        std::uniform_real_distribution<double> angle(-3.14159, 3.14159), score(0.0, 1.0), unit(0.0, 1.0);
        std::uniform_int_distribution<int> index(0, 127), peak(0, 11), jitter(-2, 2);
        std::array<std::array<double, 6>, 12> peaks;
        for (auto& p : peaks) p = {{angle(rng), angle(rng), angle(rng), 40.0 + 50.0 * unit(rng), 40.0 + 50.0 * unit(rng),
                                    40.0 + 50.0 * unit(rng)}};
        const arma::Mat<double> hessian(16, 16, arma::fill::randu);
        const arma::Col<double> gradient(16, arma::fill::randu), eta(10, arma::fill::zeros);
        for (int s = 0; s < 10000; ++s) {
            Conf conf;
            if (aroundPeaks) {
                const auto& p = peaks[peak(rng)];
                conf = Conf(score(rng), static_cast<int>(p[3]) + jitter(rng), static_cast<int>(p[4]) + jitter(rng),
                            static_cast<int>(p[5]) + jitter(rng), eta, searchGrid, p[0] + 0.05 * jitter(rng),
                            p[1] + 0.05 * jitter(rng), p[2] + 0.05 * jitter(rng));
            } else {
                conf = Conf(score(rng), index(rng), index(rng), index(rng), eta, searchGrid, angle(rng), angle(rng),
                            angle(rng));
            }
            conf.mDTau = {{unit(rng) - 0.5, unit(rng) - 0.5, unit(rng) - 0.5}};
            conf.mHessian = hessian;
            conf.mGradient = gradient;
            solutions.push_back(conf);
        }
        if (bestFirst)
            std::sort(solutions.begin(), solutions.end(), [](const Conf& a, const Conf& b) { return a > b; });
    }
};

void cluster(benchmark::State& state, const Setup& s) {
    for (auto _ : state) {
        ConformationCluster<Conf> c(s.positions, s.mapGrid, s.mapBox, s.structureGrid, s.threshold);
        for (const Conf& conf : s.solutions) c.insertToMap(conf, 10);
        std::vector<Conf> members = c.getMembers();
        benchmark::DoNotOptimize(members.data());
    }
    state.counters["solutions/s"] = benchmark::Counter(static_cast<double>(s.solutions.size()),
                                                       benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ClusterSpread(benchmark::State& state) {
    static const Setup s(false, true);
    cluster(state, s);
}

void BM_ClusterAroundPeaks(benchmark::State& state) {
    static const Setup s(true, true);
    cluster(state, s);
}

void BM_ClusterAroundPeaksShuffled(benchmark::State& state) {
    static const Setup s(true, false);
    cluster(state, s);
}

}  // namespace

BENCHMARK(BM_ClusterSpread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClusterAroundPeaks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClusterAroundPeaksShuffled)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
