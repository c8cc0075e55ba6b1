#pragma once

#include <fftw3.h>

#include <memory>

namespace qw::ui {

// One forward real-to-complex transform size, planned once per process with
// FFTW_ESTIMATE (a measured plan costs a fifth of a second or more when the
// editor opens) and shared by every renderer of that size. Planning is not
// thread-safe in FFTW, so `forSize` is called on the message thread only;
// running the plan is, and every caller brings its own buffers, so fills may
// run on several threads at once. Every buffer comes from fftwf_malloc with
// the plan's alignment, which keeps a result independent of the buffer and
// thread it was computed with. The transform is unnormalised: a full-scale
// sine windowed to a mean of 1 gives a magnitude of size / 2 at its bin.
class RealFft
{
public:
    // The shared plan of a size (1024, 2048 and 16384 are the ones in use).
    static RealFft const& forSize(int size);

    struct Buffers
    {
        explicit Buffers(int size);
        ~Buffers();
        Buffers(Buffers const&) = delete;
        Buffers& operator=(Buffers const&) = delete;

        float* input;
        fftwf_complex* output;
    };

    ~RealFft();
    RealFft(RealFft const&) = delete;
    RealFft& operator=(RealFft const&) = delete;

    int size() const { return n; }
    void forward(Buffers& buffers) const;

private:
    explicit RealFft(int size);

    int n;
    fftwf_plan plan;
};

}
