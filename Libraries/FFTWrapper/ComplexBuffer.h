#ifndef VARNELO_FFTWRAPPER_COMPLEXBUFFER_H
#define VARNELO_FFTWRAPPER_COMPLEXBUFFER_H

#include <cstddef>

#include <fftw3.h>

namespace dft {

// An owned array of complex values from fftw_malloc, aligned for FFTW's SIMD
// kernels, so that a plan can run on it in place of the array it was made
// with: the home of a spectrum held outside an engine.  Its values are
// uninitialised.  Movable (the source is left empty), not copyable.
class ComplexBuffer {
public:
    // Throws std::bad_alloc when FFTW cannot allocate the values.
    explicit ComplexBuffer(std::size_t count);
    ~ComplexBuffer();
    ComplexBuffer(ComplexBuffer const&) = delete;
    ComplexBuffer& operator=(ComplexBuffer const&) = delete;
    ComplexBuffer(ComplexBuffer&& other) noexcept;
    ComplexBuffer& operator=(ComplexBuffer&& other) noexcept;

    fftw_complex* data() { return mData; }
    fftw_complex const* data() const { return mData; }
    std::size_t size() const { return mSize; }

private:
    fftw_complex* mData;
    std::size_t mSize;
};

}  // namespace dft

#endif
