#include "plugin/ui/RealFft.h"

#include <map>
#include <memory>
#include <new>

namespace qw::ui {

RealFft::Buffers::Buffers(int size)
    : input(fftwf_alloc_real(static_cast<std::size_t>(size))),
      output(fftwf_alloc_complex(static_cast<std::size_t>(size / 2 + 1)))
{
    if (input == nullptr || output == nullptr)
    {
        fftwf_free(input);
        fftwf_free(output);
        throw std::bad_alloc();
    }
}

RealFft::Buffers::~Buffers()
{
    fftwf_free(output);
    fftwf_free(input);
}

RealFft::~RealFft()
{
    fftwf_destroy_plan(plan);
}

RealFft::RealFft(int size) : n(size), plan(nullptr)
{
    Buffers scratch(size);
    plan = fftwf_plan_dft_r2c_1d(size, scratch.input, scratch.output, FFTW_ESTIMATE);
    if (plan == nullptr)
        throw std::bad_alloc();
}

RealFft const& RealFft::forSize(int size)
{
    // Plans live as long as the process: renderers come and go with every
    // change of scale, and a plan costs more than the transforms of a frame.
    static std::map<int, std::unique_ptr<RealFft const>> plans;
    auto& slot = plans[size];
    if (slot == nullptr)
        slot.reset(new RealFft(size));
    return *slot;
}

void RealFft::forward(Buffers& buffers) const
{
    fftwf_execute_dft_r2c(plan, buffers.input, buffers.output);
}

}
