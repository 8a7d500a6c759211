#include "FFTWrapper/MeasuredPlans.h"

#include <array>
#include <map>
#include <mutex>
#include <stdexcept>

#include "FFTWrapper/ComplexBuffer.h"
#include "FFTWrapper/FFTPlan.h"

namespace dft {
namespace {

using Key = std::array<int, 4>;

// The plans that someone holds, by size and alignment.  The lock also keeps
// the planning and destruction of these plans from overlapping.  Never
// destroyed, so that a holder released during the program's exit still
// finds it.
struct Registry {
    std::mutex lock;
    std::map<Key, std::weak_ptr<MeasuredPlans const>> plans;
};

Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

}  // namespace

std::shared_ptr<MeasuredPlans const> MeasuredPlans::get(int nx, int ny, int nz, int realAlignment) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const Key key{{nx, ny, nz, realAlignment}};
    std::weak_ptr<MeasuredPlans const>& slot = r.plans[key];
    std::shared_ptr<MeasuredPlans const> plans = slot.lock();
    if (!plans) {
        plans.reset(new MeasuredPlans(nx, ny, nz, realAlignment));
        slot = plans;
    }
    return plans;
}

MeasuredPlans::MeasuredPlans(int nx, int ny, int nz, int realAlignment)
    : mForward(nullptr), mBackward(nullptr), mRealAlignment(realAlignment), mComplexAlignment(0) {
    // FFTW would refuse such sizes too, but the scratch arrays come first.
    if (nx <= 0 || ny <= 0 || nz <= 0)
        throw std::runtime_error("dft::MeasuredPlans: FFTW could not plan transforms of " + planShape(nx, ny, nz) +
                                 " points");
    const std::size_t points = static_cast<std::size_t>(nx) * ny * nz;
    const std::size_t spectrum = static_cast<std::size_t>(nx) * ny * (nz / 2 + 1);
    // The real scratch starts realAlignment bytes past an aligned address,
    // so that it has the alignment of the arrays the plans will run on; its
    // store leaves room for 4 doubles more.
    ComplexBuffer realStore(points / 2 + 3), complexStore(spectrum);
    char* const base = reinterpret_cast<char*>(realStore.data());
    const int step = static_cast<int>(sizeof(double));
    if (realAlignment < 0 || realAlignment > 4 * step || realAlignment % step != 0 ||
        alignmentOf(base + realAlignment) != realAlignment)
        throw std::invalid_argument("dft::MeasuredPlans: " + std::to_string(realAlignment) +
                                    " is not the alignment of an array of doubles");
    double* real = reinterpret_cast<double*>(base + realAlignment);
    mComplexAlignment = alignmentOf(complexStore.data());
    mForward = fftw_plan_dft_r2c_3d(nx, ny, nz, real, complexStore.data(), FFTW_MEASURE);
    mBackward = fftw_plan_dft_c2r_3d(nx, ny, nz, complexStore.data(), real, FFTW_MEASURE);
    if (mForward == nullptr || mBackward == nullptr) {
        if (mForward != nullptr) fftw_destroy_plan(mForward);
        if (mBackward != nullptr) fftw_destroy_plan(mBackward);
        throw std::runtime_error("dft::MeasuredPlans: FFTW could not plan transforms of " + planShape(nx, ny, nz) +
                                 " points");
    }
}

MeasuredPlans::~MeasuredPlans() {
    // get() holds the lock while it plans; destruction waits for it.  get()
    // itself never destroys plans: it returns what it locked.
    std::lock_guard<std::mutex> guard(registry().lock);
    fftw_destroy_plan(mForward);
    fftw_destroy_plan(mBackward);
}

void MeasuredPlans::forward(double const* in, fftw_complex* out) const {
    requirePlannedLayout("dft::MeasuredPlans::forward", mRealAlignment, mComplexAlignment, false, in, out);
    // Out-of-place real-to-complex transforms preserve their input.
    fftw_execute_dft_r2c(mForward, const_cast<double*>(in), out);
}

void MeasuredPlans::backward(fftw_complex* in, double* out) const {
    requirePlannedLayout("dft::MeasuredPlans::backward", mComplexAlignment, mRealAlignment, false, in, out);
    fftw_execute_dft_c2r(mBackward, in, out);
}

}  // namespace dft
