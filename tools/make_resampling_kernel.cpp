// Computes the minimum-phase low-pass kernel through which the destroy mode's response is
// resampled, and writes it as little-endian 32-bit floats:
//
//     make_resampling_kernel <output>
//
// The design is a sinc over 40 zero crossings each side under a Kaiser window of beta 9,
// tabulated at 256 steps per crossing. Its real cepstrum, folded onto the causal half, gives the
// minimum-phase kernel of the same magnitude. All of it runs in double precision, so the result
// follows the design and not a transform's rounding: in single precision the depths of the stop
// band's nulls are rounding, and the phase, which follows the whole log magnitude, moved the
// kernel by a few percent from one FFT to another. The kernel keeps the design's length (what
// lies beyond holds under a millionth of the energy) and its gain at 0 Hz; one zero follows, so
// that interpolating up to the end needs no test.

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
constexpr int zeroCrossings = 40;
constexpr int stepsPerCrossing = 256;
constexpr int designLength = 2 * zeroCrossings * stepsPerCrossing + 1;

// A grid eight times the design's length, so that the cepstrum does not alias.
constexpr int size = 1 << 18;
static_assert (size >= 8 * designLength);

double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 64 && term > 1.0e-17 * sum; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

double kaiser (double u)
{
    constexpr double beta = 9.0;
    return besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - u * u))) / besselI0 (beta);
}

struct Transforms
{
    Transforms()
        : a (fftw_alloc_complex (size)), b (fftw_alloc_complex (size)),
          forward (fftw_plan_dft_1d (size, a, b, FFTW_FORWARD, FFTW_ESTIMATE)),
          inverse (fftw_plan_dft_1d (size, a, b, FFTW_BACKWARD, FFTW_ESTIMATE))
    {
    }

    ~Transforms()
    {
        fftw_destroy_plan (forward);
        fftw_destroy_plan (inverse);
        fftw_free (a);
        fftw_free (b);
    }

    std::complex<double> out (int i) const { return { b[i][0], b[i][1] }; }
    void set (int i, std::complex<double> value) { a[i][0] = value.real(); a[i][1] = value.imag(); }

    fftw_complex* a;
    fftw_complex* b;
    fftw_plan forward, inverse;
};
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <output>\n", argv[0]);
        return 2;
    }

    Transforms t;
    double designSum = 0.0;

    for (int i = 0; i < size; ++i)
    {
        double value = 0.0;

        if (i < designLength)
        {
            const auto x = static_cast<double> (i - zeroCrossings * stepsPerCrossing) / stepsPerCrossing;
            value = (x == 0.0 ? 1.0 : std::sin (M_PI * x) / (M_PI * x)) * kaiser (x / zeroCrossings);
            designSum += value;
        }

        t.set (i, value);
    }

    // Log magnitude; a floor far under the stop band only keeps the logarithm finite.
    fftw_execute (t.forward);
    double peak = 0.0;
    for (int k = 0; k < size; ++k)
        peak = std::max (peak, std::abs (t.out (k)));

    for (int k = 0; k < size; ++k)
        t.set (k, std::log (std::max (std::abs (t.out (k)), 1.0e-14 * peak)));

    // Cepstrum, folded onto its causal half.
    fftw_execute (t.inverse);
    for (int n = 0; n < size; ++n)
    {
        const auto weight = (n == 0 || n == size / 2) ? 1.0 : (n < size / 2 ? 2.0 : 0.0);
        t.set (n, t.out (n) * (weight / size));
    }

    fftw_execute (t.forward);
    for (int k = 0; k < size; ++k)
        t.set (k, std::exp (t.out (k)));

    fftw_execute (t.inverse);

    std::vector<double> kernel (designLength);
    double kernelSum = 0.0;
    for (int i = 0; i < designLength; ++i)
        kernelSum += kernel[static_cast<size_t> (i)] = t.out (i).real() / size;

    std::vector<unsigned char> bytes;
    const auto append = [&bytes] (float value)
    {
        std::uint32_t word;
        static_assert (sizeof word == sizeof value);
        std::memcpy (&word, &value, sizeof word);
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back (static_cast<unsigned char> (word >> shift));
    };

    for (const auto value : kernel)
        append (static_cast<float> (value * (designSum / kernelSum)));
    append (0.0f);

    auto* file = std::fopen (argv[1], "wb");
    if (file == nullptr || std::fwrite (bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose (file) != 0)
    {
        std::fprintf (stderr, "cannot write %s\n", argv[1]);
        return 1;
    }

    return 0;
}
