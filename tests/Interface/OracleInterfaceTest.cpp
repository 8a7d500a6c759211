/*
 * Checks that an oracle held by a pointer to either abstract interface can be called and destroyed
 * through it. A small implementation returns constant values and raises a caller's flag in its
 * destructor, which makes the deletion visible to the test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "Interface/ThirdOrderOracle.h"

namespace {

// Records its own destruction, so that deletion through an interface pointer
// can be seen to reach it.
class ConstantOracle : public ThirdOrderOracle {
public:
    explicit ConstantOracle(bool& destroyed) : m_destroyed(destroyed) {}
    ~ConstantOracle() override { m_destroyed = true; }

    double getFunctionValue(const arma::vec&) override { return 1.0; }
    double getFunctionGradient(const arma::vec& x, arma::vec& grad) override {
        // Sizes the gradient as well as clearing it, so a caller may pass an empty vector, as the
        // test does.
        grad.zeros(x.n_elem);
        return 1.0;
    }
    double getFunctionGradiantAndHessian(const arma::vec& x, arma::vec& grad, arma::mat& hess) override {
        hess.zeros(x.n_elem, x.n_elem);
        return getFunctionGradient(x, grad);
    }

private:
    // Refers to the caller's flag, which must outlive the oracle because the destructor writes to
    // it.
    bool& m_destroyed;
};

}  // namespace

TEST(OracleInterfaces, DeletionThroughEitherInterfaceReachesTheImplementation) {
    static_assert(std::has_virtual_destructor<SecondOrderOracle>::value, "");
    static_assert(std::has_virtual_destructor<ThirdOrderOracle>::value, "");
    static_assert(std::is_abstract<SecondOrderOracle>::value && std::is_abstract<ThirdOrderOracle>::value, "");

    bool destroyed = false;
    std::unique_ptr<SecondOrderOracle> second(new ConstantOracle(destroyed));
    arma::vec grad;
    EXPECT_EQ(second->getFunctionGradient(arma::zeros(3), grad), 1.0);
    EXPECT_EQ(grad.n_elem, 3u);
    second.reset();
    EXPECT_TRUE(destroyed);

    // Lowered again, or the second check would pass on the first deletion's result.
    destroyed = false;
    std::unique_ptr<ThirdOrderOracle> third(new ConstantOracle(destroyed));
    third.reset();
    EXPECT_TRUE(destroyed);
}
