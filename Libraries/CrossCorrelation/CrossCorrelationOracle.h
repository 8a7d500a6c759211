#ifndef VARNELO_CROSSCORRELATION_CROSSCORRELATIONORACLE_H
#define VARNELO_CROSSCORRELATION_CROSSCORRELATIONORACLE_H

#include <armadillo>
#include <array>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "CrossCorrelation/FirstOrderCrossCorrelation.h"
#include "CrossCorrelation/SecondOrderCrossCorrelation.h"
#include "CrossCorrelation/ThirdOrderCrossCorrelation.h"
#include "CrossCorrelation/fccf.h"
#include "Interface/ThirdOrderOracle.h"
#include "Math/cGrid.h"
#include "Math/cVector3.h"

class NormalModeEngine;

// The objective of the multistep search: the negated soft maximum, over all
// grid translations, of the correlation of the target map with the simulated
// density of the structure moved off the grid by x,
//
//   f(x) = -S(x),   S = m + ln(sum_v exp(beta (ccf_v(x) - m))) / beta,
//
// with its exact gradient and Hessian.  x has M = 6 + n entries: x[0..2] the
// translation (angstroms), x[3..5] the infinitesimal rotation about x, y, z
// through the rotation centre (radians), x[6..] one amplitude per mode.
//
// The value comes from a first-order correlation object, the gradient from a
// second-order one and the Hessian from a third-order one (CrossCorrelation
// classes of this library); each evaluation moves its object to x, runs its
// FFT correlations and summarises them, so an object afterwards holds the
// displacement of the last x evaluated with it.  The objects are made by
// initAsSecondOrder/initAsThirdOrder, or, with createOnDemand, by the first
// operation that needs one; without it, an operation whose object is missing
// throws std::logic_error.  Objects made after setRotationCenter keep the
// default centre (the mean of the positions) until it is called again.
//
// An optional logarithmic barrier (enableLogBarrier(a, b, c)) adds
// -(1/a) (ln(b^2 - |t|^2) + ln(c^2 - |w|^2)) for the translation t and the
// rotation w; outside either ball the value is DBL_MAX (the gradient and
// Hessian terms are added all the same).
//
// Calling sequence of the search driver, one oracle per worker slot i:
//   main thread (FFT plans are made here):
//       auto oracle = std::make_shared<CrossCorrelationOracle>(buffer_i.data(), paddedGrid, positions, sigma,
//                                                              modes, 10000, false);
//       oracle->initAsThirdOrder();
//   worker i, once:
//       oracle->setRotationCenter(centre);   // two console lines
//       oracle->initPatternEdm();            // two console lines
//       // "density.map": oracle->getThirdOrderCCF()->getDensity().eval(values)
//   worker i, per rotation, after writing the rotated map into buffer_i:
//       TrustRegionSolver solver(oracle, 6 + nmodes, 1.0);
//       solver.m_trustRadius = radius;
//       const arma::Col<double>& x = solver.solve(1e-11, 20000);
//       auto [t, w, q] = oracle->getOffGridDof(x);
//       ThirdOrderCrossCorrelation* ccf = oracle->getThirdOrderCCF();
//       ccf->setOffGridDof(t, w, q);
//       ccf->execute();
//       ccf->addConformations(set_i, alpha, beta, gamma);
//   main thread, after the scan (FFT plans are destroyed here):
//       oracle->clearMemory();
// The solver calls getFunctionGradiantAndHessian and getFunctionValue only,
// which need the third- and the first-order objects.
//
// Threads: an oracle and its objects belong to one thread at a time; nothing
// is locked.  Construction of the objects (initAs..., on-demand creation)
// and clearMemory/destruction must run on the main thread, as for every
// correlation object.  The console lines of setRotationCenter and
// initPatternEdm are each written by one call, so lines of different workers
// never mix within a line.
//
// Memory: that of the objects held (see their headers).  On a 64^3 grid
// with no modes about 200 MiB for the third order (moved again and again, it
// keeps its derivative maps) and 12 MiB for the first; eight times as much
// on 128^3.  Time on 64^3 (OracleBenchmarks): a value 14 ms, a value with
// gradient and Hessian 0.2 to 0.3 s.
class CrossCorrelationOracle : public ThirdOrderOracle {
public:
    using OffGridDof = fccf::OffGridDof;

    // target: the caller's buffer of grid->getTotalSize() values (the data of
    // a std::vector, for the FFT alignment), rewritten by the caller between
    // evaluations and kept alive.  positions: read, not copied, whenever an
    // object is made, so the vector must outlive the oracle.  modes: not null.
    // beta: the sharpness of the soft maximum.  Makes no object yet.
    CrossCorrelationOracle(double* target, std::shared_ptr<cGrid const> grid,
                           std::vector<std::array<double, 3>> const& positions, double sigma,
                           std::shared_ptr<NormalModeEngine const> modes, double beta, bool createOnDemand);
    virtual ~CrossCorrelationOracle();

    CrossCorrelationOracle(CrossCorrelationOracle const&) = delete;
    CrossCorrelationOracle& operator=(CrossCorrelationOracle const&) = delete;

    // -S at x (first-order object).
    double getFunctionValue(arma::Col<double> const& x) override;
    // -S at x; grad := -dS/dx (second-order object).
    double getFunctionGradient(arma::Col<double> const& x, arma::Col<double>& grad) override;
    // -S at x; grad := -dS/dx, hess := -d2S/dx2 (third-order object).
    double getFunctionGradiantAndHessian(arma::Col<double> const& x, arma::Col<double>& grad,
                                         arma::Mat<double>& hess) override;

    // Make the first-order object and then the second- (third-) order one,
    // each only when missing.
    void initAsSecondOrder();
    void initAsThirdOrder();

    // On each object present, first, second, third order: its own
    // setRotationCenter / initPatternEdm, then the console line
    // "CrossCorrelationOracle::setRotationCenter : m_pFirstOrderCCF " (and
    // likewise for the other orders and for initPatternEdm).
    void setRotationCenter(cVector3 const& centre);
    void initPatternEdm();

    // Deletes the objects (first, second, third order); harmless when they
    // are gone already.
    void clearMemory();

    // Switches the barrier on for good: weight a, translation radius b,
    // rotation radius c.
    void enableLogBarrier(double a, double b, double c);

    // (x[0..2], x[3..5], x[6..]); fewer than 6 entries raise Armadillo's
    // "Mat::operator(): index out of bounds" (std::logic_error).
    OffGridDof getOffGridDof(arma::Col<double> const& x) const;
    // x's length, zero but for entries 0..2 (translation) or 3..5 (rotation)
    // copied from x.
    arma::Col<double> getTranslation(arma::Col<double> const& x) const;
    arma::Col<double> getRotation(arma::Col<double> const& x) const;
    // Gradient of |u|^2 of barrier constraint i: 2 getTranslation(x) for
    // i = 1, 2 getRotation(x) otherwise.
    arma::Col<double> logbarDhdx(unsigned long i, arma::Col<double> const& x) const;

    // Scans the value along each mode amplitude k < n into the text file
    // prefix + "-mode-" + k + "-" + suffix, one line "amplitude value" per
    // amplitude i * step + base_k + from, i = 0 .. floor((to - from) / step) - 1.
    // The scan point has zero rigid part and the amplitudes 0.5334, -1.0279,
    // 1.066, -2.3047, 1.2617 for the first five modes (0 beyond), reset before
    // every file.  A quotient (to - from) / step that is negative, not finite
    // or beyond the range of an unsigned long writes no lines; a file that
    // cannot be opened is skipped silently.
    void print(std::string prefix, std::string suffix, double from, double to, double step);

    // The correlation objects, null while missing.  The driver moves the
    // third-order object by the minimiser's result and harvests it.
    FirstOrderCrossCorrelation* getFirstOrderCCF() const { return m_pFirstOrderCCF.get(); }
    SecondOrderCrossCorrelation* getSecondOrderCCF() const { return m_pSecondOrderCCF.get(); }
    ThirdOrderCrossCorrelation* getThirdOrderCCF() const { return m_pThirdOrderCCF.get(); }

private:
    // call(object) on each object present, first, second, third order, each
    // followed by its console line for operation.
    template <typename Call>
    void onEachObject(char const* operation, Call call);
    template <typename Correlation>
    void create(std::unique_ptr<Correlation>& object);
    template <typename Correlation>
    Correlation& at(std::unique_ptr<Correlation>& object, char const* name, arma::Col<double> const& x);
    // Adds the barrier terms to f and, when given, to grad and hess.
    void applyBarrier(arma::Col<double> const& x, double& f, arma::Col<double>* grad, arma::Mat<double>* hess) const;

    double* m_target;
    std::shared_ptr<cGrid const> m_grid;
    std::vector<std::array<double, 3>> const& m_positions;
    double m_sigma;
    std::shared_ptr<NormalModeEngine const> m_normalModes;
    std::unique_ptr<FirstOrderCrossCorrelation> m_pFirstOrderCCF;
    std::unique_ptr<SecondOrderCrossCorrelation> m_pSecondOrderCCF;
    std::unique_ptr<ThirdOrderCrossCorrelation> m_pThirdOrderCCF;
    double m_beta;
    bool m_createOnDemand;
    bool m_logBarrier;
    double m_barrierWeight;
    double m_translationRadius;
    double m_rotationRadius;
};

#endif
