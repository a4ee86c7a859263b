#include "Filters.h"
#include "PluginProcessor.h"
#include "ReferenceDsp.h"
#include "TestFolders.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <complex>

namespace
{
class FiltersTest : public testing::Test
{
protected:
    void set (const char* id, float value)
    {
        auto* parameter = processor.parameterState.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    void prepare (double sampleRate, int channels, int blockSize)
    {
        filters.prepare ({ sampleRate, static_cast<juce::uint32> (blockSize), static_cast<juce::uint32> (channels) });
    }

    /** Steady-state gain of both filters in series for a sine, measured after the filters settled. */
    double gainAt (double frequency, double sampleRate = 48000.0)
    {
        prepare (sampleRate, 1, 4800);
        double inputPower = 0.0, outputPower = 0.0;

        for (int blockIndex = 0; blockIndex < 20; ++blockIndex)
        {
            juce::AudioBuffer<float> block (1, 4800);
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (0, i, 0.1f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (blockIndex * 4800 + i) / sampleRate)));

            const auto before = block.getRMSLevel (0, 0, block.getNumSamples());
            filters.processBottomFilter (block);
            filters.processTopFilter (block);

            if (blockIndex >= 10)
            {
                inputPower += before * before;
                const auto after = block.getRMSLevel (0, 0, block.getNumSamples());
                outputPower += after * after;
            }
        }

        return std::sqrt (outputPower / inputPower);
    }

    TestFolders folders;
    PluginAudioProcessor processor;
    Filters filters { processor.parameterState };
};
} // namespace

TEST_F (FiltersTest, startsUnpreparedWithZeroCoefficients)
{
    EXPECT_EQ (filters.sampleRate, 0.0);
    for (auto* set : { &filters.bottomFilter, &filters.topFilter })
        for (auto coefficient : set->state->coefficients)
            EXPECT_EQ (coefficient, 0.0f);
}

TEST_F (FiltersTest, responseAtTheCentreFollowsTheGain)
{
    struct Case { float gainDecibels; double expectedGain; };
    const Case cases[] = { { 25.0f, 17.7828 }, { -25.0f, 0.056234 }, { 0.0f, 1.0 }, { 6.0f, 1.99526 } };

    set ("GAIN_BOTTOM", 0.0f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.gainDecibels);
        set ("GAIN_TOP", c.gainDecibels);
        set ("FREQ_TOP", 1000.0f);
        set ("Q_TOP", 2.0f);
        EXPECT_NEAR (gainAt (1000.0) / c.expectedGain, 1.0, 0.01);
        EXPECT_NEAR (gainAt (15000.0), 1.0, 0.02); // far from the centre the response tends to 1
    }
}

TEST_F (FiltersTest, theTwoFiltersActInSeries)
{
    set ("GAIN_BOTTOM", 10.0f);
    set ("FREQ_BOTTOM", 500.0f);
    set ("GAIN_TOP", 10.0f);
    set ("FREQ_TOP", 500.0f);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (gainAt (500.0)), 20.0, 0.1);

    set ("GAIN_TOP", -10.0f);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (gainAt (500.0)), 0.0, 0.1);
}

TEST_F (FiltersTest, coefficientsAreTheSinglePrecisionPeakEqualiser)
{
    struct Case { double sampleRate; float frequency, q, gain; };
    // Up to 384 kHz, wherever single precision gives the equaliser it is meant to.
    const Case cases[] = { { 48000.0, 10.0f, 0.3f, -25.0f }, { 44100.0, 405.0f, 2.66f, 7.5f }, { 96000.0, 800.0f, 5.0f, 25.0f },
                           { 192000.0, 405.0f, 2.66f, 25.0f }, { 384000.0, 800.0f, 0.3f, -25.0f }, { 44100.0, 10.0f, 0.3f, 12.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, " << c.frequency);
        set ("FREQ_BOTTOM", c.frequency);
        set ("Q_BOTTOM", c.q);
        set ("GAIN_BOTTOM", c.gain);
        prepare (c.sampleRate, 2, 64);

        juce::AudioBuffer<float> block (2, 64);
        block.clear();
        filters.processBottomFilter (block);

        const auto expected = reference::peakCoefficients (c.sampleRate, c.frequency, c.q, c.gain);
        ASSERT_EQ (filters.bottomFilter.state->coefficients.size(), 5);
        const auto used = filters.getBottomCoefficients();
        for (size_t i = 0; i < 5; ++i)
        {
            EXPECT_EQ (filters.bottomFilter.state->coefficients[static_cast<int> (i)], expected[i]) << i;
            EXPECT_EQ (used[i], static_cast<double> (expected[i])) << i;
        }
    }
}

TEST_F (FiltersTest, recomputingUnchangedCoefficientsEveryBlockChangesNothing)
{
    set ("GAIN_BOTTOM", 18.0f);
    set ("GAIN_TOP", -7.0f);
    prepare (48000.0, 2, 4096);

    juce::AudioBuffer<float> whole (2, 4096);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 4096; ++i)
            whole.setSample (channel, i, static_cast<float> (std::sin (0.05 * i + channel)));
    auto blocks = whole;

    filters.processBottomFilter (whole);
    filters.processTopFilter (whole);

    Filters again (processor.parameterState);
    const juce::dsp::ProcessSpec spec { 48000.0, 4096, 2 };
    again.sampleRate = 48000.0;
    again.bottomFilter.prepare (spec);
    again.topFilter.prepare (spec);

    for (int start = 0; start < 4096; start += 64)
    {
        juce::AudioBuffer<float> block (blocks.getArrayOfWritePointers(), 2, start, 64);
        again.processBottomFilter (block);
        again.processTopFilter (block);
    }

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (blocks.getSample (channel, i), whole.getSample (channel, i));
}

namespace
{
/** The design's response, written out independently in long double: the peaking equaliser of the
    RBJ cookbook at the given frequency, { gain at the centre frequency, gain at DC }. */
struct Response { long double centre, dc; };

Response responseOf (const Filters::Coefficients& k, double sampleRate, double centreFrequency)
{
    const auto w = 2.0L * 3.14159265358979323846264338L * centreFrequency / sampleRate;
    const std::complex<long double> z1 = std::polar (1.0L, -w), z2 = z1 * z1;
    const long double b0 = k[0], b1 = k[1], b2 = k[2], a1 = k[3], a2 = k[4];
    const auto centre = std::abs ((b0 + b1 * z1 + b2 * z2) / (1.0L + a1 * z1 + a2 * z2));
    const auto dc = (b0 + b1 + b2) / (1.0L + a1 + a2);
    return { centre, dc };
}

/** The larger magnitude of the roots of z^2 + a1 z + a2. */
double largestPole (const Filters::Coefficients& k)
{
    const std::complex<double> root = std::sqrt (std::complex<double> (k[3] * k[3] - 4.0 * k[4]));
    return std::max (std::abs ((-k[3] + root) / 2.0), std::abs ((-k[3] - root) / 2.0));
}

double decibels (long double gain) { return 20.0 * std::log10 (static_cast<double> (gain)); }

struct Corner { const char* gainID; const char* frequencyID; const char* qID; float frequency; };

// The range's corners for both filters: the lowest and the highest frequency of each.
const Corner corners[] = {
    { "GAIN_BOTTOM", "FREQ_BOTTOM", "Q_BOTTOM", 10.0f },
    { "GAIN_BOTTOM", "FREQ_BOTTOM", "Q_BOTTOM", 800.0f },
    { "GAIN_TOP", "FREQ_TOP", "Q_TOP", 200.0f },
    { "GAIN_TOP", "FREQ_TOP", "Q_TOP", 2000.0f },
};

const double hostRates[] = { 44100.0, 48000.0, 96000.0, 192000.0, 352800.0, 384000.0 };
} // namespace

TEST_F (FiltersTest, everyCornerIsTheDesignedEqualiserAtEveryRate)
{
    for (const auto rate : hostRates)
        for (const auto& corner : corners)
            for (const auto gain : { -25.0f, 25.0f })
                for (const auto q : { 0.3f, 5.0f })
                {
                    SCOPED_TRACE (testing::Message() << rate << " Hz, " << corner.frequencyID << " " << corner.frequency << ", " << gain << " dB, Q " << q);
                    const auto isBottom = corner.gainID == std::string ("GAIN_BOTTOM");
                    set ("GAIN_BOTTOM", 0.0f);
                    set ("GAIN_TOP", 0.0f);
                    set (corner.gainID, gain);
                    set (corner.frequencyID, corner.frequency);
                    set (corner.qID, q);
                    prepare (rate, 2, 64);

                    juce::AudioBuffer<float> block (2, 64);
                    block.clear();
                    filters.processBottomFilter (block);
                    filters.processTopFilter (block);

                    const auto k = isBottom ? filters.getBottomCoefficients() : filters.getTopCoefficients();
                    EXPECT_LT (largestPole (k), 1.0);

                    const auto response = responseOf (k, rate, corner.frequency);
                    EXPECT_NEAR (decibels (response.centre), gain, 0.5);
                    EXPECT_GT (response.dc, 0.0L);
                    EXPECT_NEAR (decibels (response.dc), 0.0, 0.5);
                }
}

TEST_F (FiltersTest, aSineLeavesTheProcessorFiniteAndWithoutDriftAtEveryRate)
{
    for (const auto rate : hostRates)
        for (const auto gain : { -25.0f, 3.0f, 25.0f })
            for (const auto q : { 0.3f, 5.0f })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << gain << " dB, Q " << q);
                PluginAudioProcessor lowest;
                for (const auto* id : { "GAIN_BOTTOM", "GAIN_TOP" })
                    engine_test::setPlain (lowest, id, gain);
                for (const auto* id : { "Q_BOTTOM", "Q_TOP" })
                    engine_test::setPlain (lowest, id, q);
                engine_test::setPlain (lowest, "FREQ_BOTTOM", 10.0f);
                engine_test::setPlain (lowest, "FREQ_TOP", 200.0f);
                engine_test::prepare (lowest, rate, 512);

                // Two seconds of a 440 Hz sine at 0.25; the soft clipper is odd, so nothing in the
                // effect adds a constant, and each half second's mean stays at 0.
                const auto length = static_cast<int> (rate * 2.0);
                juce::AudioBuffer<float> sine (2, length);
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < length; ++i)
                        sine.setSample (channel, i, 0.25f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / rate)));

                const auto output = engine_test::render (lowest, sine, { 512 });
                const auto window = length / 4;

                for (int channel = 0; channel < 2; ++channel)
                    for (int start = 0; start + window <= length; start += window)
                    {
                        double sum = 0.0;
                        for (int i = start; i < start + window; ++i)
                        {
                            ASSERT_TRUE (std::isfinite (output.getSample (channel, i))) << i;
                            sum += output.getSample (channel, i);
                        }
                        EXPECT_LT (std::abs (sum / window), 1.0e-3) << "channel " << channel << " from " << start;
                    }
            }
}

TEST_F (FiltersTest, doublePrecisionTakesOverWithoutAStepAndHandsBackOnceAtRest)
{
    // 300 Hz is sound in single precision at 384 kHz, 10 Hz is not: the second block runs in
    // double precision from the state the first block left.
    const double rate = 384000.0;
    set ("GAIN_TOP", 0.0f);
    set ("GAIN_BOTTOM", 12.0f);
    set ("Q_BOTTOM", 5.0f);
    set ("FREQ_BOTTOM", 300.0f);
    prepare (rate, 1, 256);

    juce::AudioBuffer<float> signal (1, 512);
    for (int i = 0; i < 512; ++i)
        signal.setSample (0, i, 0.5f * static_cast<float> (std::sin (0.01 * i)));

    const auto input = signal;
    juce::AudioBuffer<float> first (signal.getArrayOfWritePointers(), 1, 0, 256);
    juce::AudioBuffer<float> second (signal.getArrayOfWritePointers(), 1, 256, 256);
    filters.processBottomFilter (first);
    const auto before = filters.getBottomCoefficients();
    set ("FREQ_BOTTOM", 10.0f);
    filters.processBottomFilter (second);
    const auto after = filters.getBottomCoefficients();
    EXPECT_NE (before, after);

    // Direct form I over the real past: the two inputs and outputs before the change and the
    // coefficients after it.
    double x1 = input.getSample (0, 255), x2 = input.getSample (0, 254);
    double y1 = signal.getSample (0, 255), y2 = signal.getSample (0, 254);
    for (int i = 256; i < 512; ++i)
    {
        const double x = input.getSample (0, i);
        const double y = after[0] * x + after[1] * x1 + after[2] * x2 - after[3] * y1 - after[4] * y2;
        ASSERT_NEAR (signal.getSample (0, i), y, 1.0e-5) << i;
        x2 = x1; x1 = x;
        y2 = y1; y1 = y;
    }

    // Back at 300 Hz the filter keeps double precision while it rings, and hands back to single
    // precision once silence has brought it to rest: from then on it is a fresh filter's output.
    set ("FREQ_BOTTOM", 300.0f);
    juce::AudioBuffer<float> silence (1, 256);
    silence.clear();
    filters.processBottomFilter (silence);
    EXPECT_NE (filters.getBottomCoefficients(), before);

    for (int i = 0; i < 1000; ++i) // under a second at 384 kHz
    {
        silence.clear();
        filters.processBottomFilter (silence);
    }

    Filters fresh (processor.parameterState);
    fresh.prepare ({ rate, 256, 1 });
    juce::AudioBuffer<float> output (1, 256);
    output.copyFrom (0, 0, input, 0, 0, 256);
    auto freshOutput = output;
    filters.processBottomFilter (output);
    fresh.processBottomFilter (freshOutput);
    EXPECT_EQ (filters.getBottomCoefficients(), before);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (output.getSample (0, i), freshOutput.getSample (0, i)) << i;
}
