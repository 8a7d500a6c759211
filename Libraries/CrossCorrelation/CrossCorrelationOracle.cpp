/*
 * Evaluates the negated soft maximum of a correlation, with its gradient and Hessian, at a
 * displacement x. Each evaluation goes through at(), which finds or makes the correlation object
 * of the needed order, moves it to x and executes it; the result is then negated and, if the
 * barrier is on, corrected by applyBarrier. The three objects share the target buffer and the grid
 * but keep separate displacements, so evaluating with one leaves the others where they were.
 * Objects must exist before they are evaluated unless creation on demand was chosen.
 */
#include "CrossCorrelation/CrossCorrelationOracle.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "NMAEngine/NormalModeEngine.h"

namespace {

// Worker threads announce their objects together: one stdio call per line
// keeps each line whole.
void announce(std::string const& line) {
    std::fputs((line + "\n").c_str(), stdout);
    // Flushed at once, so the line also shows promptly when stdout is a file or a pipe and
    // therefore fully buffered.
    std::fflush(stdout);
}

// Base amplitudes of the scan of print, first modes first.
const double kScanBase[] = {0.5334, -1.0279, 1.066, -2.3047, 1.2617};

}  // namespace

CrossCorrelationOracle::CrossCorrelationOracle(double* target, std::shared_ptr<cGrid const> grid,
                                               std::vector<std::array<double, 3>> const& positions, double sigma,
                                               std::shared_ptr<NormalModeEngine const> modes, double beta,
                                               bool createOnDemand)
    : m_target(target),
      m_grid(std::move(grid)),
      m_positions(positions),
      m_sigma(sigma),
      m_normalModes(std::move(modes)),
      m_beta(beta),
      m_createOnDemand(createOnDemand),
      m_logBarrier(false),
      m_barrierWeight(0.0),
      m_translationRadius(0.0),
      m_rotationRadius(0.0) {}

CrossCorrelationOracle::~CrossCorrelationOracle() { clearMemory(); }

// The member templates are private and used only here, so defining them outside the header is
// enough.
template <typename Correlation>
void CrossCorrelationOracle::create(std::unique_ptr<Correlation>& object) {
    // An object already present is kept with its displacement and rotation centre, which makes
    // repeated init calls harmless.
    if (!object)
        object = std::make_unique<Correlation>(m_target, m_grid, m_positions, m_sigma, m_normalModes, false);
}

template <typename Call>
void CrossCorrelationOracle::onEachObject(char const* operation, Call call) {
    // A generic lambda, because the three pointers have different types. The line is printed after
    // the call returns, so a call that throws leaves none.
    auto on = [&](auto& object, char const* name) {
        if (!object) return;
        call(*object);
        announce(std::string("CrossCorrelationOracle::") + operation + " : " + name + " ");
    };
    on(m_pFirstOrderCCF, "m_pFirstOrderCCF");
    on(m_pSecondOrderCCF, "m_pSecondOrderCCF");
    on(m_pThirdOrderCCF, "m_pThirdOrderCCF");
}

template <typename Correlation>
Correlation& CrossCorrelationOracle::at(std::unique_ptr<Correlation>& object, char const* name,
                                        arma::Col<double> const& x) {
    // Creation comes before the null check, so the exception is reached only when creation on
    // demand is off.
    if (!object && m_createOnDemand) create(object);
    if (!object)
        throw std::logic_error(std::string("CrossCorrelationOracle: ") + name +
                               " is missing; call initAsSecondOrder or initAsThirdOrder first");
    const auto [t, w, q] = getOffGridDof(x);
    // The displacement has to be set before execute(), which correlates the structure as it
    // currently stands; the caller then reads its summary from the returned object.
    object->setOffGridDof(t, w, q);
    object->execute();
    return *object;
}

double CrossCorrelationOracle::getFunctionValue(arma::Col<double> const& x) {
    double f = -at(m_pFirstOrderCCF, "m_pFirstOrderCCF", x).getSoftMaximum(m_beta);
    if (m_logBarrier) applyBarrier(x, f, nullptr, nullptr);
    return f;
}

double CrossCorrelationOracle::getFunctionGradient(arma::Col<double> const& x, arma::Col<double>& grad) {
    double f = -at(m_pSecondOrderCCF, "m_pSecondOrderCCF", x).getSoftMaximumGradient(grad, m_beta);
    // getSoftMaximumGradient fills in the gradient of S, while f is -S. The sign is turned before
    // the barrier is added, because the barrier terms belong to f.
    grad = -grad;
    if (m_logBarrier) applyBarrier(x, f, &grad, nullptr);
    return f;
}

double CrossCorrelationOracle::getFunctionGradiantAndHessian(arma::Col<double> const& x, arma::Col<double>& grad,
                                                             arma::Mat<double>& hess) {
    double f = -at(m_pThirdOrderCCF, "m_pThirdOrderCCF", x).getSoftMaximumGradientAndHessian(grad, hess, m_beta);
    grad = -grad;
    hess = -hess;
    // One call updates value, gradient and Hessian together, so the three describe the same
    // barrier.
    if (m_logBarrier) applyBarrier(x, f, &grad, &hess);
    return f;
}

void CrossCorrelationOracle::initAsSecondOrder() {
    // The first-order object is needed in both init methods, since getFunctionValue uses no other;
    // calling both methods still makes it once.
    create(m_pFirstOrderCCF);
    create(m_pSecondOrderCCF);
}

void CrossCorrelationOracle::initAsThirdOrder() {
    create(m_pFirstOrderCCF);
    create(m_pThirdOrderCCF);
}

void CrossCorrelationOracle::setRotationCenter(cVector3 const& centre) {
    onEachObject("setRotationCenter", [&](auto& object) { object.setRotationCenter(centre); });
}

void CrossCorrelationOracle::initPatternEdm() {
    onEachObject("initPatternEdm", [](auto& object) { object.initPatternEdm(); });
}

void CrossCorrelationOracle::clearMemory() {
    m_pFirstOrderCCF.reset();
    m_pSecondOrderCCF.reset();
    m_pThirdOrderCCF.reset();
}

void CrossCorrelationOracle::enableLogBarrier(double a, double b, double c) {
    m_logBarrier = true;
    m_barrierWeight = a;
    m_translationRadius = b;
    m_rotationRadius = c;
}

CrossCorrelationOracle::OffGridDof CrossCorrelationOracle::getOffGridDof(arma::Col<double> const& x) const {
    return fccf::splitOffGridDof(x);
}

arma::Col<double> CrossCorrelationOracle::getTranslation(arma::Col<double> const& x) const {
    arma::Col<double> u(x.n_elem, arma::fill::zeros);
    for (arma::uword k = 0; k < 3; ++k) u(k) = x(k);
    return u;
}

arma::Col<double> CrossCorrelationOracle::getRotation(arma::Col<double> const& x) const {
    arma::Col<double> u(x.n_elem, arma::fill::zeros);
    for (arma::uword k = 3; k < 6; ++k) u(k) = x(k);
    return u;
}

// The result has x's full length with zeros outside the chosen block, so it can be added to the
// whole gradient directly.
arma::Col<double> CrossCorrelationOracle::logbarDhdx(unsigned long i, arma::Col<double> const& x) const {
    return 2.0 * (i == 1 ? getTranslation(x) : getRotation(x));
}

// With h = |u|^2 - radius^2, negative inside the ball, each constraint adds -ln(-h)/a to f. Its
// gradient is -d/(h a) and its Hessian (d d'/h^2 - E/h)/a, where d = 2u. For t = (1, 0, 0) and
// radius 2, h = -3: the value gains -ln(3)/a, the first gradient entry 2/(3a) and the first
// Hessian entry (4/9 + 2/3)/a = 10/(9a). The mode amplitudes are not constrained.
void CrossCorrelationOracle::applyBarrier(arma::Col<double> const& x, double& f, arma::Col<double>* grad,
                                          arma::Mat<double>* hess) const {
    const double a = m_barrierWeight;
    bool outside = false;
    for (unsigned long i = 1; i <= 2; ++i) {
        const arma::Col<double> u = i == 1 ? getTranslation(x) : getRotation(x);
        const double radius = i == 1 ? m_translationRadius : m_rotationRadius;
        const double h = arma::dot(u, u) - radius * radius;
        if (grad || hess) {
            const arma::Col<double> d = logbarDhdx(i, x);
            if (grad) *grad -= d / h / a;
            if (hess) {
                // E is the second derivative of |u|^2: 2 on the three diagonal entries of this
                // block and zero elsewhere.
                arma::Mat<double> E(x.n_elem, x.n_elem, arma::fill::zeros);
                const arma::uword first = i == 1 ? 0 : 3;
                for (arma::uword k = first; k < first + 3; ++k) E(k, k) = 2.0;
                *hess += (d * d.t() / (h * h) - E / h) / a;
            }
        }
        // The flag outlasts the first pass: a translation outside its ball keeps f at DBL_MAX even
        // when the rotation is inside.
        if (h > 0.0) outside = true;
        if (outside)
            f = DBL_MAX;
        else
            f -= std::log(-h) / a;
    }
}

void CrossCorrelationOracle::print(std::string prefix, std::string suffix, double from, double to, double step) {
    // The end point is not reached: from -1 to 1 in steps of 0.5 gives a count of 4 and the
    // offsets -1, -0.5, 0 and 0.5. For mode 0, with base 0.5334, the amplitudes run from -0.4666
    // to 1.0334.
    const double quotient = (to - from) / step;
    // Only quotients from 0 up to the range of the count convert; any other
    // writes no lines.
    const unsigned long count =
        quotient >= 0.0 && quotient < static_cast<double>(std::numeric_limits<unsigned long>::max())
            ? static_cast<unsigned long>(std::floor(quotient))
            : 0;
    const unsigned long modes = m_normalModes->mNumModes;
    arma::Col<double> x(6 + modes);
    for (unsigned long k = 0; k < modes; ++k) {
        x.zeros();
        for (unsigned long m = 0; m < modes && m < sizeof(kScanBase) / sizeof(kScanBase[0]); ++m)
            x(6 + m) = kScanBase[m];
        // Read before the inner loop overwrites this entry, so each step is taken from the base
        // and rounding does not accumulate.
        const double base = x(6 + k);
        std::ofstream out(prefix + "-mode-" + std::to_string(k) + "-" + suffix, std::ios::out | std::ios::trunc);
        for (unsigned long i = 0; i < count; ++i) {
            x(6 + k) = static_cast<double>(i) * step + base + from;
            // This is the full objective, barrier included when enabled, and it leaves the
            // first-order object at the last amplitude scanned.
            const double f = getFunctionValue(x);
            out << x(6 + k) << ' ' << f << '\n';
        }
    }
}
