// Synthesises the impulse response of the destroy effect and writes it as a
// stereo 24-bit 44.1 kHz WAVE file:
//
//     make_impulse_response <output.wav>
//
// The response is a click followed by a short noise burst, coloured by a
// damped body resonance, a steep low cut, an uneven middle band and a high
// cut. Everything is derived from fixed seeds, so every run writes the same
// bytes.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int numFrames = 13769;
constexpr int numChannels = 2;
constexpr int bytesPerSample = 3;
constexpr double pi = 3.14159265358979323846;

struct PeakingBand
{
    double hz;
    double gainDb;
    double q;
};

struct HighPassSection
{
    double hz;
    double q;
};

// The shape of the response. The numbers were tuned against
// tools/analyse_impulse_response.py.
struct Design
{
    // The low-pass spreads the click over a few frames, so the click starts
    // one frame ahead of the peak.
    int clickFrame = 1;
    double noiseLevel = 0.03816;
    double noiseDecayMs = 9.301;
    double resonanceHz = 134.5;
    double resonanceQ = 2.888;
    double resonanceLevel = 1.336;
    // Steep just below the resonance, gentler further down, and a sharp cut
    // below 20 Hz from the last, resonant section.
    std::array<HighPassSection, 3> highPass { { { 104.9, 2.545 }, { 63.87, 0.4997 }, { 19.99, 3.006 } } };
    double lowPassHz = 11380.0;
    double lowPassQ = 0.4965;
    // The first three make the middle band uneven; the deep cut at 9.6 kHz
    // makes the high cut steep above 5 kHz yet flatter towards 20 kHz.
    std::array<PeakingBand, 4> bands { { { 202.9, -4.565, 1.586 },
                                         { 1234.0, -3.25, 3.981 },
                                         { 4407.0, 9.632, 3.999 },
                                         { 9604.0, -18.01, 0.535 } } };
    double peakValue = 0.966;
    int peakFrame = 2;
    // Each channel gets its own noise floor, the only difference between the
    // two channels; this is the level of the white noise it is made from.
    double floorLevel = 5.0e-5;
};

// splitmix64: tiny, portable and fully specified, unlike the standard
// library's distributions whose output differs between implementations.
class Random
{
public:
    explicit Random (std::uint64_t seed) : state (seed) {}

    double nextUniform()
    {
        state += 0x9e3779b97f4a7c15ull;
        auto z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        return (double) (z >> 11) * (1.0 / 9007199254740992.0);
    }

    double nextGaussian()
    {
        const auto u1 = 1.0 - nextUniform(); // (0, 1], keeps the log finite
        const auto u2 = nextUniform();
        return std::sqrt (-2.0 * std::log (u1)) * std::cos (2.0 * pi * u2);
    }

private:
    std::uint64_t state;
};

// Biquad sections from the RBJ audio EQ cookbook, normalised so a0 = 1.
class Biquad
{
public:
    static Biquad lowPass (double hz, double q)
    {
        const auto w = 2.0 * pi * hz / sampleRate;
        const auto alpha = std::sin (w) / (2.0 * q);
        const auto c = std::cos (w);
        return { (1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha };
    }

    static Biquad highPass (double hz, double q)
    {
        const auto w = 2.0 * pi * hz / sampleRate;
        const auto alpha = std::sin (w) / (2.0 * q);
        const auto c = std::cos (w);
        return { (1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha };
    }

    // Unity gain at the centre, so its level is set apart from its width.
    static Biquad bandPass (double hz, double q)
    {
        const auto w = 2.0 * pi * hz / sampleRate;
        const auto alpha = std::sin (w) / (2.0 * q);
        const auto c = std::cos (w);
        return { alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * c, 1.0 - alpha };
    }

    static Biquad peaking (const PeakingBand& band)
    {
        const auto w = 2.0 * pi * band.hz / sampleRate;
        const auto alpha = std::sin (w) / (2.0 * band.q);
        const auto c = std::cos (w);
        const auto a = std::pow (10.0, band.gainDb / 40.0);
        return { 1.0 + alpha * a, -2.0 * c, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * c, 1.0 - alpha / a };
    }

    void process (std::vector<double>& signal) const
    {
        double z1 = 0.0, z2 = 0.0;

        for (auto& x : signal)
        {
            const auto y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            x = y;
        }
    }

private:
    Biquad (double rawB0, double rawB1, double rawB2, double rawA0, double rawA1, double rawA2)
        : b0 (rawB0 / rawA0), b1 (rawB1 / rawA0), b2 (rawB2 / rawA0), a1 (rawA1 / rawA0), a2 (rawA2 / rawA0)
    {
    }

    double b0, b1, b2, a1, a2;
};

// The part both channels share, before scaling.
std::vector<double> synthesiseCommon (const Design& design)
{
    std::vector<double> excitation (numFrames, 0.0);
    excitation[(size_t) design.clickFrame] = 1.0;

    Random random (0x4d61726c756e6501ull);
    const auto decayPerFrame = std::exp (-1000.0 / (design.noiseDecayMs * sampleRate));
    auto envelope = design.noiseLevel;

    for (auto& x : excitation)
    {
        x += envelope * random.nextGaussian();
        envelope *= decayPerFrame;
    }

    auto body = excitation;
    Biquad::bandPass (design.resonanceHz, design.resonanceQ).process (body);

    for (size_t i = 0; i < excitation.size(); ++i)
        excitation[i] += design.resonanceLevel * body[i];

    for (const auto& section : design.highPass)
        Biquad::highPass (section.hz, section.q).process (excitation);

    Biquad::lowPass (design.lowPassHz, design.lowPassQ).process (excitation);

    for (const auto& band : design.bands)
        Biquad::peaking (band).process (excitation);

    return excitation;
}

constexpr double pcmFullScale = 8388608.0;

std::int32_t toPcm24 (double sample)
{
    const auto scaled = std::round (sample * pcmFullScale);
    return (std::int32_t) std::fmax (-pcmFullScale, std::fmin (pcmFullScale - 1.0, scaled));
}

using Channels = std::array<std::vector<double>, numChannels>;

// The plug-in's convolution trims leading and trailing frames that are below
// -80 dB FS in every channel. Keeping the first and the last frame above it
// keeps the whole response.
bool survivesTrim (const Channels& channels)
{
    const auto threshold = std::ceil (std::pow (10.0, -80.0 / 20.0) * pcmFullScale);

    const auto isAboveThreshold = [&] (size_t frame)
    {
        for (const auto& channel : channels)
            if (std::abs (toPcm24 (channel[frame])) >= threshold)
                return true;

        return false;
    };

    return isAboveThreshold (0) && isAboveThreshold (numFrames - 1);
}

Channels synthesise (const Design& design)
{
    const auto common = synthesiseCommon (design);
    const auto gain = design.peakValue / common[(size_t) design.peakFrame];

    // The tail is floor noise alone, so whether the last frame survives the
    // trim is down to the draw: take the first seed whose floor does.
    for (auto floorSeed = 0x4d61726c756e6502ull;; ++floorSeed)
    {
        Channels channels;
        Random random (floorSeed);

        for (auto& channel : channels)
        {
            channel.resize (common.size());
            // Differenced white noise: a hiss without low end, which would
            // otherwise fill in the low cut.
            auto previous = random.nextGaussian();

            for (size_t i = 0; i < common.size(); ++i)
            {
                const auto next = random.nextGaussian();
                channel[i] = common[i] * gain + design.floorLevel * (next - previous);
                previous = next;
            }
        }

        if (survivesTrim (channels))
            return channels;
    }
}

// The response is scaled by its value at the peak frame, which a retuned
// design must keep as its maximum.
bool peaksAt (const Channels& channels, int frame)
{
    const auto peak = std::abs (channels[0][(size_t) frame]);

    for (const auto& channel : channels)
        for (size_t i = 0; i < channel.size(); ++i)
            if ((int) i != frame && std::abs (channel[i]) >= peak)
                return false;

    return true;
}

void appendBytes (std::vector<unsigned char>& out, const char* text, size_t size)
{
    out.insert (out.end(), text, text + size);
}

void appendLittleEndian (std::vector<unsigned char>& out, std::uint32_t value, int numBytes)
{
    for (int i = 0; i < numBytes; ++i)
        out.push_back ((unsigned char) ((value >> (8 * i)) & 0xff));
}

std::vector<unsigned char> encodeWave (const Channels& channels)
{
    constexpr std::uint32_t dataBytes = numFrames * numChannels * bytesPerSample;
    // INFO list naming the generator; the text is 12 bytes, so no pad byte.
    static const char software[] = "Kestro-Wave";
    constexpr std::uint32_t softwareBytes = sizeof (software);
    constexpr std::uint32_t listBytes = 4 + 8 + softwareBytes;
    constexpr std::uint32_t riffBytes = 4 + (8 + 16) + (8 + dataBytes) + (8 + listBytes);

    std::vector<unsigned char> out;
    out.reserve (8 + riffBytes);

    appendBytes (out, "RIFF", 4);
    appendLittleEndian (out, riffBytes, 4);
    appendBytes (out, "WAVE", 4);

    appendBytes (out, "fmt ", 4);
    appendLittleEndian (out, 16, 4);
    appendLittleEndian (out, 1, 2); // PCM
    appendLittleEndian (out, numChannels, 2);
    appendLittleEndian (out, (std::uint32_t) sampleRate, 4);
    appendLittleEndian (out, (std::uint32_t) sampleRate * numChannels * bytesPerSample, 4);
    appendLittleEndian (out, numChannels * bytesPerSample, 2);
    appendLittleEndian (out, 8 * bytesPerSample, 2);

    appendBytes (out, "data", 4);
    appendLittleEndian (out, dataBytes, 4);

    for (int frame = 0; frame < numFrames; ++frame)
        for (const auto& channel : channels)
            appendLittleEndian (out, (std::uint32_t) toPcm24 (channel[(size_t) frame]), 3);

    appendBytes (out, "LIST", 4);
    appendLittleEndian (out, listBytes, 4);
    appendBytes (out, "INFO", 4);
    appendBytes (out, "ISFT", 4);
    appendLittleEndian (out, softwareBytes, 4);
    appendBytes (out, software, softwareBytes);

    return out;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " <output.wav>\n";
        return 2;
    }

    const Design design;
    const auto channels = synthesise (design);

    if (! peaksAt (channels, design.peakFrame))
    {
        std::cerr << "the design no longer peaks at frame " << design.peakFrame << "\n";
        return 1;
    }

    const auto bytes = encodeWave (channels);
    std::ofstream file (argv[1], std::ios::binary);
    file.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());

    if (! file)
    {
        std::cerr << "could not write " << argv[1] << "\n";
        return 1;
    }

    return 0;
}
