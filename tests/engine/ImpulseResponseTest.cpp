/*
 * Checks the built-in stereo impulse response and the resampler in ImpulseResponse. The tests read
 * the raw WAV header from its byte array, then decode it and test three things: where it starts,
 * how fast it decays, and how close its channels are. They also test the shape of its spectrum.
 * Three local helpers turn buffers into numbers. rmsDecibels gives the level over a time window,
 * SmoothedSpectrum gives third-octave band power from one zero-padded FFT, and amplitudeAt gives a
 * sine's amplitude by projection. The resampling tests cover passband gain, stopband rejection,
 * causality and bounded output for invalid rates.
 */
#include "Distortions.h"
#include "ImpulseResponse.h"
#include "EngineTestSupport.h"
#include "BinaryData.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>
#include <gtest/gtest.h>

#include <complex>
#include <limits>

namespace
{
// WAV header fields are little-endian, so these read them the same way on any host byte order.
juce::uint32 readLittleEndian32 (const juce::uint8* p) { return juce::ByteOrder::littleEndianInt (p); }
juce::uint16 readLittleEndian16 (const juce::uint8* p) { return juce::ByteOrder::littleEndianShort (p); }

double rmsDecibels (const juce::AudioBuffer<float>& buffer, double fromSeconds, double toSeconds)
{
    // Times are turned into samples at a fixed 44100 Hz, so 0.02 to 0.04 s is samples 882 to 1764;
    // the end is clamped to the buffer length.
    const auto start = static_cast<int> (fromSeconds * 44100.0);
    const auto end = std::min (buffer.getNumSamples(), static_cast<int> (toSeconds * 44100.0));
    // The -200 dB floor keeps a silent window finite instead of giving minus infinity.
    return juce::Decibels::gainToDecibels (static_cast<double> (buffer.getRMSLevel (0, start, end - start)), -200.0);
}

/** Magnitude spectrum of the first channel, smoothed over a third of an octave, in dB. */
struct SmoothedSpectrum
{
    // The response is zero-padded into a 65536-point transform, so it must be at most 65536
    // samples long; the decoded 13769 fits.
    explicit SmoothedSpectrum (const juce::AudioBuffer<float>& response)
    {
        constexpr int order = 16;
        const int size = 1 << order;
        // JUCE's frequency-only transform works in place and needs twice the transform size in
        // floats.
        std::vector<float> data (static_cast<size_t> (size) * 2, 0.0f);
        std::copy_n (response.getReadPointer (0), response.getNumSamples(), data.begin());
        juce::dsp::FFT (order).performFrequencyOnlyForwardTransform (data.data());
        // Only bins below the Nyquist frequency are kept, as squared magnitudes.
        power.resize (static_cast<size_t> (size / 2));
        for (size_t i = 0; i < power.size(); ++i)
            power[i] = static_cast<double> (data[i]) * data[i];
        // 44100 / 65536 is about 0.673 Hz per bin.
        binWidth = 44100.0 / size;
    }

    double at (double frequency) const
    {
        // A band runs from the frequency times 2^(-1/6) to the frequency times 2^(1/6), which is
        // one third of an octave; at 125 Hz that is 111.4 to 140.3 Hz, bins 165 to 208.
        const auto low = static_cast<size_t> (frequency * std::pow (2.0, -1.0 / 6.0) / binWidth);
        // The band above 20 kHz reaches past the last bin; it ends at the Nyquist frequency.
        const auto high = std::min (power.size() - 1, static_cast<size_t> (frequency * std::pow (2.0, 1.0 / 6.0) / binWidth));
        double sum = 0.0;
        for (auto i = low; i <= high; ++i)
            sum += power[i];
        // This is the mean power of the band in dB; its absolute scale depends on the FFT, so the
        // tests use only differences between bands.
        return 10.0 * std::log10 (sum / static_cast<double> (high - low + 1));
    }

    std::vector<double> power;
    double binWidth = 0.0;
};
} // namespace

TEST (ImpulseResponseTest, isACompleteStereo24BitWaveFile)
{
    // Asserted first so every fixed offset read below stays inside the array.
    ASSERT_EQ (destroyImpulseResponseSize, 82690);
    const auto* bytes = reinterpret_cast<const juce::uint8*> (destroyImpulseResponse);

    EXPECT_EQ (juce::String (reinterpret_cast<const char*> (bytes), 4), "RIFF");
    // The RIFF size counts everything after its own 8 bytes: 82690 - 8.
    EXPECT_EQ (readLittleEndian32 (bytes + 4), 82682u);
    EXPECT_EQ (juce::String (reinterpret_cast<const char*> (bytes + 8), 4), "WAVE");

    EXPECT_EQ (juce::String (reinterpret_cast<const char*> (bytes + 12), 4), "fmt ");
    EXPECT_EQ (readLittleEndian32 (bytes + 16), 16u);
    EXPECT_EQ (readLittleEndian16 (bytes + 20), 1);      // PCM
    EXPECT_EQ (readLittleEndian16 (bytes + 22), 2);      // channels
    EXPECT_EQ (readLittleEndian32 (bytes + 24), 44100u); // frames per second
    // Byte rate is 44100 frames times 6 bytes per frame, and the 6 is 2 channels of 3 bytes each.
    EXPECT_EQ (readLittleEndian32 (bytes + 28), 264600u);
    EXPECT_EQ (readLittleEndian16 (bytes + 32), 6);      // block align
    EXPECT_EQ (readLittleEndian16 (bytes + 34), 24);

    EXPECT_EQ (juce::String (reinterpret_cast<const char*> (bytes + 36), 4), "data");
    EXPECT_EQ (readLittleEndian32 (bytes + 40), 82614u); // 13,769 frames
    EXPECT_EQ (juce::String (reinterpret_cast<const char*> (bytes + 44 + 82614), 4), "LIST");
    // The 44 header bytes, the data, the 8-byte LIST chunk header and its body must add up to the
    // whole file, so nothing trails the last chunk.
    EXPECT_EQ (44 + 82614 + 8 + readLittleEndian32 (bytes + 44 + 82614 + 4), 82690u);

    const auto response = engine_test::decodeBuiltInResponse();
    EXPECT_EQ (response.getNumChannels(), 2);
    EXPECT_EQ (response.getNumSamples(), 13769);
}

TEST (ImpulseResponseTest, startsAtOnceAndDecaysFast)
{
    const auto response = engine_test::decodeBuiltInResponse();
    ASSERT_EQ (response.getNumSamples(), 13769);

    // The strict comparison keeps the earliest sample among equal peaks in channel 0.
    int peakIndex = 0;
    for (int i = 0; i < response.getNumSamples(); ++i)
        if (std::abs (response.getSample (0, i)) > std::abs (response.getSample (0, peakIndex)))
            peakIndex = i;

    EXPECT_EQ (peakIndex, 2);
    EXPECT_NEAR (std::abs (response.getSample (0, peakIndex)), 0.966, 0.01);

    EXPECT_NEAR (rmsDecibels (response, 0.0, 0.02), -22.0, 3.0);
    EXPECT_NEAR (rmsDecibels (response, 0.02, 0.04), -46.0, 4.0);
    // The last window ends at 13769 / 44100, about 0.3122 s, the end of the response.
    EXPECT_LT (rmsDecibels (response, 0.04, 0.3122), -60.0);

    // The two channels are practically identical.
    double difference = 0.0, level = 0.0;
    for (int i = 0; i < response.getNumSamples(); ++i)
    {
        difference += std::pow (response.getSample (0, i) - response.getSample (1, i), 2.0);
        level += std::pow (response.getSample (0, i), 2.0);
    }
    // This is the energy of the channel difference relative to channel 0.
    EXPECT_LT (10.0 * std::log10 (difference / level), -30.0);
}

TEST (ImpulseResponseTest, spectrumHasALowCutAResonanceNear125HzAndAHighCut)
{
    const SmoothedSpectrum spectrum (engine_test::decodeBuiltInResponse());

    double maximum = -1000.0, maximumFrequency = 0.0;
    // The loop steps in 1/24 octave from 20 Hz to just under 20 kHz to find the loudest smoothed
    // band.
    for (double frequency = 20.0; frequency < 20000.0; frequency *= std::pow (2.0, 1.0 / 24.0))
        if (spectrum.at (frequency) > maximum)
        {
            maximum = spectrum.at (frequency);
            maximumFrequency = frequency;
        }

    // Passes for a peak within half an octave of 125 Hz, about 88 to 177 Hz.
    EXPECT_NEAR (std::log2 (maximumFrequency / 125.0), 0.0, 0.5);

    struct Point { double frequency, low, high; };
    const Point shape[] = {
        { 20.0, -63.0, -51.0 }, { 40.0, -45.0, -33.0 }, { 80.0, -19.0, -9.0 },
        { 8000.0, -31.0, -21.0 }, { 10000.0, -35.0, -25.0 }, { 20000.0, -44.0, -32.0 },
    };

    for (const auto& point : shape)
    {
        SCOPED_TRACE (point.frequency);
        // Levels are taken relative to the maximum, so the FFT scale cancels out.
        const auto relative = spectrum.at (point.frequency) - maximum;
        EXPECT_GE (relative, point.low);
        EXPECT_LE (relative, point.high);
    }

    // An uneven middle band, between -8 and -16 dB from 200 Hz to 5 kHz.
    double lowest = 0.0, highest = -1000.0;
    // Third-octave steps from 200 Hz; the last one tested is about 4032 Hz, because the next would
    // pass 5 kHz.
    for (double frequency = 200.0; frequency <= 5000.0; frequency *= std::pow (2.0, 1.0 / 3.0))
    {
        const auto relative = spectrum.at (frequency) - maximum;
        EXPECT_GE (relative, -17.5) << frequency;
        EXPECT_LE (relative, -6.5) << frequency;
        lowest = std::min (lowest, relative);
        highest = std::max (highest, relative);
    }
    // A spread of more than 2 dB fails a flat middle band.
    EXPECT_GT (highest - lowest, 2.0);
}

namespace
{
/** Amplitude of the component at a frequency over [from, from + length), by projection. */
double amplitudeAt (const float* samples, int from, int length, double sampleRate, double frequency)
{
    // The sum correlates the samples with e^(-i 2 pi f n / rate), using the absolute index n; for
    // a full-scale sine over many cycles it is about length / 2, so the result is about 1.
    std::complex<double> sum;
    for (int n = from; n < from + length; ++n)
        sum += static_cast<double> (samples[n]) * std::polar (1.0, -juce::MathConstants<double>::twoPi * frequency * n / sampleRate);
    return 2.0 * std::abs (sum) / length;
}
} // namespace

TEST (ImpulseResponseTest, resamplingKeepsWhatBothRatesCarryAndRemovesWhatTheLowerCannot)
{
    // A second of a sine at 44.1 kHz; its level in the middle of the result, scaled back by the
    // ratio of the rates (a response's samples carry 1 / rate of its gain each).
    struct Case { double targetRate, frequency, expectedAmplitude; };
    // The first six frequencies lie below both Nyquist limits; the last three lie above the
    // target's limit (6000 over 4000, 13000 over 11025, 20000 over 16000) and must be removed.
    const Case cases[] = {
        { 48000.0, 1000.0, 1.0 }, { 96000.0, 16000.0, 1.0 }, { 768000.0, 19000.0, 1.0 }, { 22050.0, 8000.0, 1.0 },
        { 8000.0, 3000.0, 1.0 }, { 8000.0, 50.0, 1.0 },
        { 8000.0, 6000.0, 0.0 }, { 22050.0, 13000.0, 0.0 }, { 32000.0, 20000.0, 0.0 },
    };

    juce::AudioBuffer<float> sine (1, 44100);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.frequency << " Hz to " << c.targetRate);
        for (int i = 0; i < sine.getNumSamples(); ++i)
            sine.setSample (0, i, static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * c.frequency * i / 44100.0)));

        const auto result = ImpulseResponse::resample (sine, 44100.0, c.targetRate);
        // The input is one second long, so the output should have as many samples as the target
        // rate, rounded.
        ASSERT_EQ (result.getNumSamples(), static_cast<int> (std::lround (c.targetRate)));

        const auto quarter = result.getNumSamples() / 4;
        // The middle half skips the filter's start and end transients; at 48 kHz that is samples
        // 12000 to 35999, scaled by 48000 / 44100.
        const auto amplitude = amplitudeAt (result.getReadPointer (0), quarter, 2 * quarter, c.targetRate, c.frequency) * c.targetRate / 44100.0;

        if (c.expectedAmplitude > 0.0)
            EXPECT_NEAR (20.0 * std::log10 (amplitude), 0.0, 0.01);
        else
            EXPECT_LT (20.0 * std::log10 (amplitude + 1.0e-30), -80.0);
    }
}

TEST (ImpulseResponseTest, resamplingPutsNothingBeforeTheFirstSample)
{
    // A click at sample 100: at any rate the result is silent up to where the click was.
    juce::AudioBuffer<float> click (2, 2000);
    click.clear();
    click.setSample (0, 100, 1.0f);
    click.setSample (1, 100, -0.5f);

    for (const auto targetRate : { 8000.0, 32000.0, 48000.0, 192000.0 })
    {
        SCOPED_TRACE (targetRate);
        const auto result = ImpulseResponse::resample (click, 44100.0, targetRate);
        // This is the click's position at the target rate, rounded up; at 8 kHz, 100 × 8000 /
        // 44100 = 18.14 becomes 19, so samples 0 to 18 must be exactly zero.
        const auto clickAt = static_cast<int> (std::ceil (100.0 * targetRate / 44100.0));

        for (int channel = 0; channel < 2; ++channel)
        {
            EXPECT_EQ (result.getMagnitude (channel, 0, clickAt), 0.0f);
            // The click must still show up after that point, so the silence check cannot pass on
            // an empty result.
            EXPECT_GT (result.getMagnitude (channel, clickAt, result.getNumSamples() - clickAt), 0.0f);
        }
    }
}

TEST (ImpulseResponseTest, aRateThatIsNoRateGetsABoundedResponse)
{
    ImpulseResponse response;
    const auto ownLength = response.atRate (44100.0).getNumSamples();
    // The response at its own rate must be longer than a tenth of a second.
    ASSERT_GT (ownLength, 4410);
    ASSERT_EQ (response.getOriginalRate(), 44100.0);

    // Covers NaN, both infinities, zero, negative, tiny, very large and the maximum double.
    const double rates[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             0.0, -48000.0, 1.0e-300, 1.0, 1.0e12, std::numeric_limits<double>::max() };

    for (const auto rate : rates)
    {
        SCOPED_TRACE (rate);
        const auto& made = response.atRate (rate);
        EXPECT_GE (made.getNumSamples(), 1);
        // The bound is the response's own length scaled to highestRate, plus one for rounding.
        EXPECT_LE (made.getNumSamples(), static_cast<int> (ownLength * ImpulseResponse::highestRate / 44100.0) + 1);

        for (int channel = 0; channel < made.getNumChannels(); ++channel)
            for (int i = 0; i < made.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (made.getSample (channel, i)));
    }
}

#ifdef MARLUNE_RESAMPLING_KERNEL_TOOL
// Runs the kernel tool into a temporary file, waits up to two minutes, and compares its output
// value by value with the embedded kernel.
TEST (ImpulseResponseTest, theBuiltInResamplingKernelIsWhatItsToolComputes)
{
    // The tool's transforms may round differently on another processor; the kernel may not.
    const auto file = juce::File::createTempFile (".f32");
    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (juce::StringArray { MARLUNE_RESAMPLING_KERNEL_TOOL, file.getFullPathName() }));
    ASSERT_TRUE (tool.waitForProcessToFinish (120000));
    ASSERT_EQ (tool.getExitCode(), 0u);

    juce::MemoryBlock computed;
    ASSERT_TRUE (file.loadFileAsData (computed));
    // The file is removed once it is read, before the size check can end the test.
    file.deleteFile();
    ASSERT_EQ (computed.getSize(), static_cast<size_t> (BinaryData::resampling_kernel_f32Size));

    const auto values = computed.getSize() / sizeof (float);
    const auto* fresh = static_cast<const juce::uint8*> (computed.getData());
    const auto* builtIn = reinterpret_cast<const juce::uint8*> (BinaryData::resampling_kernel_f32);
    // Each value is read as a little-endian 32-bit word and bit-copied into a float, which works
    // on any host byte order and any alignment.
    const auto at = [] (const juce::uint8* bytes, size_t i)
    {
        const auto word = juce::ByteOrder::littleEndianInt (bytes + i * sizeof (float));
        float value;
        std::memcpy (&value, &word, sizeof value);
        return static_cast<double> (value);
    };

    double peak = 0.0, largestDifference = 0.0, sum = 0.0;
    for (size_t i = 0; i < values; ++i)
    {
        peak = std::max (peak, std::abs (at (builtIn, i)));
        largestDifference = std::max (largestDifference, std::abs (at (fresh, i) - at (builtIn, i)));
        sum += at (builtIn, i);
    }

    // The tolerance is relative to the kernel's peak, not absolute.
    EXPECT_LT (largestDifference, 1.0e-6 * peak);
    EXPECT_EQ (at (builtIn, values - 1), 0.0);

    // Gain 1 at 0 Hz: 256 steps per zero crossing.
    EXPECT_NEAR (sum, 256.0, 0.01);
}
#endif
