#include "Filters.h"
#include "PluginProcessor.h"
#include "ReferenceDsp.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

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
        const juce::dsp::ProcessSpec spec { sampleRate, static_cast<juce::uint32> (blockSize), static_cast<juce::uint32> (channels) };
        filters.sampleRate = sampleRate;
        filters.bottomFilter.prepare (spec);
        filters.topFilter.prepare (spec);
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
    const Case cases[] = { { 48000.0, 10.0f, 0.3f, -25.0f }, { 44100.0, 405.0f, 2.66f, 7.5f }, { 96000.0, 800.0f, 5.0f, 25.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frequency);
        set ("FREQ_BOTTOM", c.frequency);
        set ("Q_BOTTOM", c.q);
        set ("GAIN_BOTTOM", c.gain);
        prepare (c.sampleRate, 2, 64);

        juce::AudioBuffer<float> block (2, 64);
        block.clear();
        filters.processBottomFilter (block);

        const auto expected = reference::peakCoefficients (c.sampleRate, c.frequency, c.q, c.gain);
        ASSERT_EQ (filters.bottomFilter.state->coefficients.size(), 5);
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ (filters.bottomFilter.state->coefficients[static_cast<int> (i)], expected[i]) << i;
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
