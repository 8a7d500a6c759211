/*
 * Ties one FFTW allocation to one object: a move hands over pointer and size, leaving null and 0
 * behind.
 */
#include "FFTWrapper/ComplexBuffer.h"

#include <cstdint>
#include <new>
#include <utility>

namespace dft {

ComplexBuffer::ComplexBuffer(std::size_t count) : mData(nullptr), mSize(count) {
    // FFTW multiplies the count by the value size without an overflow check.
    if (count > SIZE_MAX / sizeof(fftw_complex)) throw std::bad_alloc();
    mData = fftw_alloc_complex(count);
    if (mData == nullptr) throw std::bad_alloc();
}

ComplexBuffer::~ComplexBuffer() { fftw_free(mData); }

ComplexBuffer::ComplexBuffer(ComplexBuffer&& other) noexcept
    : mData(std::exchange(other.mData, nullptr)), mSize(std::exchange(other.mSize, 0)) {}

ComplexBuffer& ComplexBuffer::operator=(ComplexBuffer&& other) noexcept {
    // A self-move would otherwise free the very block it is about to take over, leaving mData
    // dangling.
    if (this != &other) {
        fftw_free(mData);
        mData = std::exchange(other.mData, nullptr);
        mSize = std::exchange(other.mSize, 0);
    }
    return *this;
}

}  // namespace dft
