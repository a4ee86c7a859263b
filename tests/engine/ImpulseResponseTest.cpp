#include "Distortions.h"
#include "EngineTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>
#include <gtest/gtest.h>

namespace
{
juce::uint32 readLittleEndian32 (const juce::uint8* p) { return juce::ByteOrder::littleEndianInt (p); }
juce::uint16 readLittleEndian16 (const juce::uint8* p) { return juce::ByteOrder::littleEndianShort (p); }

double rmsDecibels (const juce::AudioBuffer<float>& buffer, double fromSeconds, double toSeconds)
{
    const auto start = static_cast<int> (fromSeconds * 44100.0);
    const auto end = std::min (buffer.getNumSamples(), static_cast<int> (toSeconds * 44100.0));
    return juce::Decibels::gainToDecibels (static_cast<double> (buffer.getRMSLevel (0, start, end - start)), -200.0);
}

/** Magnitude spectrum of the first channel, smoothed over a third of an octave, in dB. */
struct SmoothedSpectrum
{
    explicit SmoothedSpectrum (const juce::AudioBuffer<float>& response)
    {
        constexpr int order = 16;
        const int size = 1 << order;
        std::vector<float> data (static_cast<size_t> (size) * 2, 0.0f);
        std::copy_n (response.getReadPointer (0), response.getNumSamples(), data.begin());
        juce::dsp::FFT (order).performFrequencyOnlyForwardTransform (data.data());
        power.resize (static_cast<size_t> (size / 2));
        for (size_t i = 0; i < power.size(); ++i)
            power[i] = static_cast<double> (data[i]) * data[i];
        binWidth = 44100.0 / size;
    }

    double at (double frequency) const
    {
        const auto low = static_cast<size_t> (frequency * std::pow (2.0, -1.0 / 6.0) / binWidth);
        // The band above 20 kHz reaches past the last bin; it ends at the Nyquist frequency.
        const auto high = std::min (power.size() - 1, static_cast<size_t> (frequency * std::pow (2.0, 1.0 / 6.0) / binWidth));
        double sum = 0.0;
        for (auto i = low; i <= high; ++i)
            sum += power[i];
        return 10.0 * std::log10 (sum / static_cast<double> (high - low + 1));
    }

    std::vector<double> power;
    double binWidth = 0.0;
};
} // namespace

TEST (ImpulseResponseTest, isACompleteStereo24BitWaveFile)
{
    ASSERT_EQ (destroyImpulseResponseSize, 82690);
    const auto* bytes = reinterpret_cast<const juce::uint8*> (destroyImpulseResponse);

    EXPECT_EQ (juce::String (reinterpret_cast<const char*> (bytes), 4), "RIFF");
    EXPECT_EQ (readLittleEndian32 (bytes + 4), 82682u);
    EXPECT_EQ (juce::String (reinterpret_cast<const char*> (bytes + 8), 4), "WAVE");

    EXPECT_EQ (juce::String (reinterpret_cast<const char*> (bytes + 12), 4), "fmt ");
    EXPECT_EQ (readLittleEndian32 (bytes + 16), 16u);
    EXPECT_EQ (readLittleEndian16 (bytes + 20), 1);      // PCM
    EXPECT_EQ (readLittleEndian16 (bytes + 22), 2);      // channels
    EXPECT_EQ (readLittleEndian32 (bytes + 24), 44100u); // frames per second
    EXPECT_EQ (readLittleEndian32 (bytes + 28), 264600u);
    EXPECT_EQ (readLittleEndian16 (bytes + 32), 6);      // block align
    EXPECT_EQ (readLittleEndian16 (bytes + 34), 24);

    EXPECT_EQ (juce::String (reinterpret_cast<const char*> (bytes + 36), 4), "data");
    EXPECT_EQ (readLittleEndian32 (bytes + 40), 82614u); // 13,769 frames
    EXPECT_EQ (juce::String (reinterpret_cast<const char*> (bytes + 44 + 82614), 4), "LIST");
    EXPECT_EQ (44 + 82614 + 8 + readLittleEndian32 (bytes + 44 + 82614 + 4), 82690u);

    const auto response = engine_test::decodeBuiltInResponse();
    EXPECT_EQ (response.getNumChannels(), 2);
    EXPECT_EQ (response.getNumSamples(), 13769);
}

TEST (ImpulseResponseTest, startsAtOnceAndDecaysFast)
{
    const auto response = engine_test::decodeBuiltInResponse();
    ASSERT_EQ (response.getNumSamples(), 13769);

    int peakIndex = 0;
    for (int i = 0; i < response.getNumSamples(); ++i)
        if (std::abs (response.getSample (0, i)) > std::abs (response.getSample (0, peakIndex)))
            peakIndex = i;

    EXPECT_EQ (peakIndex, 2);
    EXPECT_NEAR (std::abs (response.getSample (0, peakIndex)), 0.966, 0.01);

    EXPECT_NEAR (rmsDecibels (response, 0.0, 0.02), -22.0, 3.0);
    EXPECT_NEAR (rmsDecibels (response, 0.02, 0.04), -46.0, 4.0);
    EXPECT_LT (rmsDecibels (response, 0.04, 0.3122), -60.0);

    // The two channels are practically identical.
    double difference = 0.0, level = 0.0;
    for (int i = 0; i < response.getNumSamples(); ++i)
    {
        difference += std::pow (response.getSample (0, i) - response.getSample (1, i), 2.0);
        level += std::pow (response.getSample (0, i), 2.0);
    }
    EXPECT_LT (10.0 * std::log10 (difference / level), -30.0);
}

TEST (ImpulseResponseTest, spectrumHasALowCutAResonanceNear125HzAndAHighCut)
{
    const SmoothedSpectrum spectrum (engine_test::decodeBuiltInResponse());

    double maximum = -1000.0, maximumFrequency = 0.0;
    for (double frequency = 20.0; frequency < 20000.0; frequency *= std::pow (2.0, 1.0 / 24.0))
        if (spectrum.at (frequency) > maximum)
        {
            maximum = spectrum.at (frequency);
            maximumFrequency = frequency;
        }

    EXPECT_NEAR (std::log2 (maximumFrequency / 125.0), 0.0, 0.5);

    struct Point { double frequency, low, high; };
    const Point shape[] = {
        { 20.0, -63.0, -51.0 }, { 40.0, -45.0, -33.0 }, { 80.0, -19.0, -9.0 },
        { 8000.0, -31.0, -21.0 }, { 10000.0, -35.0, -25.0 }, { 20000.0, -44.0, -32.0 },
    };

    for (const auto& point : shape)
    {
        SCOPED_TRACE (point.frequency);
        const auto relative = spectrum.at (point.frequency) - maximum;
        EXPECT_GE (relative, point.low);
        EXPECT_LE (relative, point.high);
    }

    // An uneven middle band, between -8 and -16 dB from 200 Hz to 5 kHz.
    double lowest = 0.0, highest = -1000.0;
    for (double frequency = 200.0; frequency <= 5000.0; frequency *= std::pow (2.0, 1.0 / 3.0))
    {
        const auto relative = spectrum.at (frequency) - maximum;
        EXPECT_GE (relative, -17.5) << frequency;
        EXPECT_LE (relative, -6.5) << frequency;
        lowest = std::min (lowest, relative);
        highest = std::max (highest, relative);
    }
    EXPECT_GT (highest - lowest, 2.0);
}
