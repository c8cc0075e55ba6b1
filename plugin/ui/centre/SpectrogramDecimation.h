#pragma once

// The spectrogram's decimation kernels: the 31-tap low-pass filter taken at
// every other sample, which makes each level of the constant-Q pyramid from
// the level below, for the outputs whose taps all lie inside that level. They
// run in eight lanes where the processor has AVX and the renderer lets them
// (SpectrogramRenderer::wideDecimation), else in four, and add the products
// in the same order as the plain sum, so every lane width gives the same
// levels. SpectrogramRendererTests.TheKernelPathEqualsThePlainOrderBitForBit
// holds both widths to the plain sums, bit for bit.

namespace qw::ui::detail {

// out[m] = the sum over t = 0..30 of src[2m + 1 + t] x h[t], for m < count,
// in eight lanes with `wide` (only where the processor has AVX) and in four
// without.
void decimateInterior(float* out, float const* src, float const* h, int count, bool wide);

}
