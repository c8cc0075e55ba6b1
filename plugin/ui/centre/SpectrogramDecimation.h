#pragma once

// The spectrogram's decimation kernels: the 31-tap low-pass filter taken at
// every other sample, which makes each level of the constant-Q pyramid from
// the level below, for the outputs whose taps all lie inside that level. They
// run in the widest lanes the processor has and add the products in the same
// order as the plain sum, so every lane width gives the same levels.

namespace qw::ui::detail {

// out[m] = the sum over t = 0..30 of src[2m + 1 + t] x h[t], for m < count.
void decimateInterior(float* out, float const* src, float const* h, int count);

}
