#ifndef VARNELO_TESTS_OPTIMIZATION_TESTORACLES_H
#define VARNELO_TESTS_OPTIMIZATION_TESTORACLES_H

#include <cmath>
#include <utility>

#include <armadillo>

#include "Interface/ThirdOrderOracle.h"

// Objectives with closed-form derivatives that count how often each oracle
// operation is called.
class CountingOracle : public ThirdOrderOracle {
public:
    double getFunctionValue(const arma::vec& x) override {
        ++valueCalls;
        return evaluate(x, nullptr, nullptr);
    }
    double getFunctionGradient(const arma::vec& x, arma::vec& grad) override {
        ++gradientCalls;
        return evaluate(x, &grad, nullptr);
    }
    double getFunctionGradiantAndHessian(const arma::vec& x, arma::vec& grad, arma::mat& hess) override {
        ++hessianCalls;
        return evaluate(x, &grad, &hess);
    }

    int valueCalls = 0;
    int gradientCalls = 0;
    int hessianCalls = 0;

protected:
    // The value at x; grad and hess, when given, receive the derivatives.
    virtual double evaluate(const arma::vec& x, arma::vec* grad, arma::mat* hess) const = 0;
};

// f(x) = x'Ax/2 - b'x, A symmetric.
class QuadraticOracle : public CountingOracle {
public:
    QuadraticOracle(arma::mat A, arma::vec b) : m_A(std::move(A)), m_b(std::move(b)) {}

protected:
    double evaluate(const arma::vec& x, arma::vec* grad, arma::mat* hess) const override {
        const arma::vec Ax = m_A * x;
        if (grad) *grad = Ax - m_b;
        if (hess) *hess = m_A;
        return 0.5 * arma::dot(x, Ax) - arma::dot(m_b, x);
    }

private:
    arma::mat m_A;
    arma::vec m_b;
};

// The Rosenbrock function of each consecutive pair of an even number of
// variables, summed: minimum 0 at all ones, nowhere else stationary.
class RosenbrockOracle : public CountingOracle {
protected:
    double evaluate(const arma::vec& x, arma::vec* grad, arma::mat* hess) const override {
        if (grad) grad->zeros(x.n_elem);
        if (hess) hess->zeros(x.n_elem, x.n_elem);
        double f = 0.0;
        for (arma::uword i = 0; i + 1 < x.n_elem; i += 2) {
            const double u = x(i), v = x(i + 1);
            const double valley = v - u * u;
            f += 100.0 * valley * valley + (1.0 - u) * (1.0 - u);
            if (grad) {
                (*grad)(i) = -400.0 * u * valley - 2.0 * (1.0 - u);
                (*grad)(i + 1) = 200.0 * valley;
            }
            if (hess) {
                (*hess)(i, i) = 1200.0 * u * u - 400.0 * v + 2.0;
                (*hess)(i, i + 1) = (*hess)(i + 1, i) = -400.0 * u;
                (*hess)(i + 1, i + 1) = 200.0;
            }
        }
        return f;
    }
};

// How far from the minimiser a minimisation of the Rosenbrock function from
// x0 may stop: the relative test 1e-11 on the squared gradient allows
// |g| = sqrt(1e-11) |g(x0)|, and near the minimum |x - 1| is about |g| / 0.4,
// the smallest curvature there; doubled for safety.
inline double rosenbrockStoppingDistance(const arma::vec& x0) {
    RosenbrockOracle oracle;
    arma::vec g;
    oracle.getFunctionGradient(x0, g);
    return 2.0 * std::sqrt(1e-11) * arma::norm(g) / 0.4;
}

// f(x) = |x - c|^2, except that the value (not the derivatives) is `hole`
// wherever x(0) > limit.
class HoledOracle : public CountingOracle {
public:
    HoledOracle(arma::vec c, double limit, double hole) : m_c(std::move(c)), m_limit(limit), m_hole(hole) {}

protected:
    double evaluate(const arma::vec& x, arma::vec* grad, arma::mat* hess) const override {
        if (grad) *grad = 2.0 * (x - m_c);
        if (hess) *hess = 2.0 * arma::eye(x.n_elem, x.n_elem);
        return x(0) > m_limit ? m_hole : arma::dot(x - m_c, x - m_c);
    }

private:
    arma::vec m_c;
    double m_limit;
    double m_hole;
};

#endif
