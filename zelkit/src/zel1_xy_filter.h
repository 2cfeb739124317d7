// Signal processing on point sequences: a radix-2 complex FFT, umbrella and
// lambda-mu (Taubin) smoothing, midpoint up-sampling, and a spectral low-pass
// filter for open polylines built on the sine transform of the detrended
// polyline. Everything works in place on caller-owned vectors, in float.
#ifndef ZELKIT_ZEL1_XY_FILTER_H
#define ZELKIT_ZEL1_XY_FILTER_H

#include <utility>
#include <vector>

#include "zelkit/src/zel1_exception.h"
#include "zelkit/src/zel1_xy_point.h"

class zel1_fourier_transform {
public:
    using float_iterator = std::vector<float>::iterator;

    // Unscaled in-place DFT of n floats holding n/2 interleaved complex
    // values: X_k = sum_j x_j exp(isign 2 pi i j k / N). n below 3 is left
    // alone; otherwise n must be a power of two (checked: the classic routine
    // would read and write outside the data).
    static void fourier(float_iterator data, int n, int isign);
    // fourier(+1) resp. fourier(-1), then every float divided by sqrt(N).
    static void transform(float_iterator first, float_iterator last);
    static void inverse_transform(float_iterator first, float_iterator last);

    static void qa() {}
};

class zel1_xy_filter {
public:
    using iterator = std::vector<zel1_xy_point>::iterator;
    using const_iterator = std::vector<zel1_xy_point>::const_iterator;
    using float_iterator = std::vector<float>::iterator;

    // One umbrella pass: every point moves by t toward the mean of its two
    // neighbours (simultaneous update). Open: the end points stay.
    static void gaussian_filter(iterator first, iterator last, float t, bool open);
    // n/2 pairs of umbrella passes (lambda shrinking, mu inflating).
    static void lambda_mu_filter(iterator first, iterator last, float passband, float stopband, int n, bool open);
    // Writes m points: the n input points with m - n midpoints spread evenly
    // between them. out may equal first (the input is then resampled in
    // place in a buffer of at least m points). Returns out + m.
    static iterator up_sample(const_iterator first, const_iterator last, iterator out, int m);
    static void laplacian_eigenvalues(float_iterator out, int n, bool open);
    static void dc_transform(iterator first, iterator last);
    static void inverse_dc_transform(iterator first, iterator last);
    // Open polylines only; n - 1 must be a power of two.
    static void fourier_transform(iterator first, iterator last, bool open);
    static void inverse_fourier_transform(iterator first, iterator last, bool open);
    // f is the fraction of the interior energy to remove: f <= 0 keeps
    // everything, f >= 1 disables the filter.
    static std::pair<float, float> low_pass_filter_build(iterator first, iterator last, float_iterator eigen, float f,
                                                         bool open);
    static void low_pass_filter_apply(iterator first, iterator last, float_iterator eigen,
                                      const std::pair<float, float>& filter);
    static void low_pass_filter(iterator first, iterator last, float f, bool open);

    static void qa() {}
};

#endif
