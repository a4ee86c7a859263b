/*
 * Tests Filters, a bottom and a top peaking equaliser that are processed one after the other,
 * against reference designs from ReferenceDsp. The fixture sets parameters through the processor's
 * parameter state, prepares the filters, and measures steady-state sine gain. Other tests compare
 * coefficients bit for bit, and check the pole radius and the centre and DC response at the
 * range's corners and at common host rates. Most of the file covers the change to double precision
 * near the limit of single precision. RunAgainstReference drives the bottom filter block by block
 * beside a double-precision reference and records when the mode changes. ranInDoublePrecision
 * tells the mode from whether the reported coefficients are exact floats.
 */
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
    // The plain value is mapped into 0..1 by the parameter's own range before it is set, so it
    // lands where the range maps it. The ID must name an existing parameter, because the pointer
    // is used unchecked.
    void set (const char* id, float value)
    {
        auto* parameter = processor.parameterState.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // The ProcessSpec takes the sample rate, the maximum block size and the channel count, in that
    // order.
    void prepare (double sampleRate, int channels, int blockSize)
    {
        filters.prepare ({ sampleRate, static_cast<juce::uint32> (blockSize), static_cast<juce::uint32> (channels) });
    }

    /** Steady-state gain of both filters in series for a sine, measured after the filters settled. */
    double gainAt (double frequency, double sampleRate = 48000.0)
    {
        // Prepares mono processing with 4800-sample blocks (0.1 s at 48 kHz) on every call. The
        // sample index keeps counting across blocks, so the sine runs on without a break. Only
        // blocks 10 to 19 are counted, which leaves out the start-up transient. The square root of
        // the power ratio is the amplitude gain; for example, +25 dB at the centre gives about
        // 17.78.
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

// Before prepare is called, the sample rate is 0 and all coefficients of both filters' shared
// state are zero.
TEST_F (FiltersTest, startsUnpreparedWithZeroCoefficients)
{
    EXPECT_EQ (filters.sampleRate, 0.0);
    for (auto* set : { &filters.bottomFilter, &filters.topFilter })
        for (auto coefficient : set->state->coefficients)
            EXPECT_EQ (coefficient, 0.0f);
}

// With the bottom gain at 0 dB only the top filter shapes the response, so the gain at 1 kHz is
// 10^(dB / 20): about 17.78 for +25 dB, 0.0562 for -25 dB and 1.995 for +6 dB, each within 1%.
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

// Gains in decibels add across filters processed in series: +10 and +10 at the same frequency give
// 20 dB, and +10 with -10 give 0 dB, each within 0.1 dB.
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

// After one block, the bottom filter's five state coefficients must equal
// reference::peakCoefficients as floats. getBottomCoefficients must report the same values as
// doubles, which is what single-precision operation looks like.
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

// One 4096-sample block and 64 blocks of 64 samples must give bit-identical output, so recomputing
// the coefficients on every block must not disturb the filter state. The second Filters is set up
// by hand from its public members, using the same spec.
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
        // This buffer refers into blocks at offset start without copying, so each call filters the
        // next 64 samples of blocks in place.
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

// k holds { b0, b1, b2, a1, a2 } with a0 taken as 1. z1 is e^(-jw), so the centre gain is |H| at
// the given frequency. At DC, z = 1, and the plain ratio keeps its sign so the test can require a
// positive value.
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
    // Solves z^2 + a1 z + a2 with a complex square root, so complex-conjugate pole pairs are
    // handled; a stable filter needs both roots inside the unit circle.
    const std::complex<double> root = std::sqrt (std::complex<double> (k[3] * k[3] - 4.0 * k[4]));
    return std::max (std::abs ((-k[3] + root) / 2.0), std::abs ((-k[3] - root) / 2.0));
}

double decibels (long double gain) { return 20.0 * std::log10 (static_cast<double> (gain)); }

// Names the gain, frequency and Q parameters of one filter, together with the corner frequency to
// test.
struct Corner { const char* gainID; const char* frequencyID; const char* qID; float frequency; };

// The range's corners for both filters: the lowest and the highest frequency of each.
const Corner corners[] = {
    { "GAIN_BOTTOM", "FREQ_BOTTOM", "Q_BOTTOM", 10.0f },
    { "GAIN_BOTTOM", "FREQ_BOTTOM", "Q_BOTTOM", 800.0f },
    { "GAIN_TOP", "FREQ_TOP", "Q_TOP", 200.0f },
    { "GAIN_TOP", "FREQ_TOP", "Q_TOP", 2000.0f },
};

// The host sample rates used to check the corners, including 352800, which the hand-over tests do
// not use.
const double hostRates[] = { 44100.0, 48000.0, 96000.0, 192000.0, 352800.0, 384000.0 };
} // namespace

// For every rate, corner, gain of ±25 dB and Q of 0.3 or 5, the other filter is set to 0 dB. The
// coefficients of the tested filter are read after one silent block, in whichever precision it
// chose. They must give poles inside the unit circle, a centre gain within 0.5 dB of the setting,
// and a positive DC gain within 0.5 dB of unity.
TEST_F (FiltersTest, everyCornerIsTheDesignedEqualiserAtEveryRate)
{
    for (const auto rate : hostRates)
        for (const auto& corner : corners)
            for (const auto gain : { -25.0f, 25.0f })
                for (const auto q : { 0.3f, 5.0f })
                {
                    SCOPED_TRACE (testing::Message() << rate << " Hz, " << corner.frequencyID << " " << corner.frequency << ", " << gain << " dB, Q " << q);
                    // Compares the text of the ID, not the pointer.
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

// Runs the whole processor with both filters at their lowest frequencies. The sine lasts 2 s and
// is rendered in blocks of 512. It is split into quarters; at 48 kHz, window is 96000 / 4 = 24000
// samples. In every quarter, each sample must be finite and the mean must stay below 1e-3.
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

// Changing from 300 Hz to 10 Hz between the two halves puts the second block into double
// precision, and the reported coefficients change. The expected output comes from one WideBiquad.
// It is fed the 300 Hz wide design over the first 256 samples and the new coefficients over the
// next 256, so it carries its state across the change. The second half must match it within 1e-5.
TEST_F (FiltersTest, doublePrecisionTakesOverWithoutAStepAndHandsBackOnceAtRest)
{
    // 300 Hz is sound in single precision at 384 kHz, 10 Hz is not: the second block runs in
    // double precision, going on from the first block.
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

    // A double-precision filter that ran from the start and kept its state over the change:
    // so near its limit the single-precision filter keeps that state beside its own.
    reference::WideBiquad carried;
    std::vector<double> expected (256);
    // Q and gain are read back from the parameters so that the reference uses the values as they
    // are stored.
    carried.process (reference::widePeakCoefficients (rate, 300.0, engine_test::plain (processor, "Q_BOTTOM"), engine_test::plain (processor, "GAIN_BOTTOM")),
                     input.getReadPointer (0), expected.data(), 256);
    carried.process (after, input.getReadPointer (0, 256), expected.data(), 256);

    for (int i = 256; i < 512; ++i)
        ASSERT_NEAR (signal.getSample (0, i), expected[static_cast<size_t> (i - 256)], 1.0e-5) << i;

    // Back at 300 Hz the filter keeps double precision while it rings, and hands back to single
    // precision once silence has brought it to rest: from then on it is a fresh filter's output.
    set ("FREQ_BOTTOM", 300.0f);
    // Back at 300 Hz, the first silent block still reports double-precision coefficients. After
    // 1000 more silent blocks (256000 samples, about 0.67 s at 384 kHz), the coefficients equal
    // the first block's again, and the output equals a freshly prepared Filters bit for bit.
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

namespace
{
// One setting of the bottom filter: gain in decibels, frequency in hertz, and Q.
struct Setting { float gainDecibels, frequency, q; };

/** True when the filter ran its last block in double precision: single-precision coefficients
    are floats, the double-precision design's are not. */
bool ranInDoublePrecision (const Filters::Coefficients& k)
{
    // One coefficient that does not survive a round trip through float is enough: 0.5 survives,
    // while a double-precision design value such as 1/3 does not.
    return std::any_of (k.begin(), k.end(), [] (double value) { return static_cast<double> (static_cast<float> (value)) != value; });
}

/** The bottom filter run over stereo noise uniform in ±0.1, with a setting for every block, beside
    a double-precision reference designed independently and fed the same per-block settings. */
struct RunAgainstReference
{
    // Grows by blockSize on every block, so index n is sample n of the run.
    std::vector<double> deviation;  // per sample, the larger of the two channels'
    // -1 means the event never happened. For example, a run that is single, single, double,
    // double, single gives first double block 2, last hand-over 2 and last hand-back 4.
    int firstDoublePrecisionBlock = -1, lastHandOverBlock = -1, lastHandBackBlock = -1;
    // The tests turn seconds into block indices by dividing by 512, so this value must stay in
    // step with them.
    int blockSize = 512;

    RunAgainstReference (PluginAudioProcessor& processor, double rate, int numBlocks, const std::function<Setting (int)>& settingOfBlock,
                         const std::function<bool (int)>& isSilent = [] (int) { return false; })
    {
        // A Filters local to the run, prepared for stereo at the given rate; the parameter changes
        // below stay in processor after the run.
        Filters filters (processor.parameterState);
        filters.prepare ({ rate, static_cast<juce::uint32> (blockSize), 2 });
        std::array<reference::WideBiquad, 2> references;
        // A fixed seed makes every run see the same noise.
        std::mt19937 random (5);
        std::uniform_real_distribution<float> noise (-0.1f, 0.1f);
        juce::AudioBuffer<float> block (2, blockSize), input (2, blockSize);
        std::vector<double> expected (static_cast<size_t> (blockSize));

        for (int blockIndex = 0; blockIndex < numBlocks; ++blockIndex)
        {
            const auto setting = settingOfBlock (blockIndex);
            engine_test::setPlain (processor, "GAIN_BOTTOM", setting.gainDecibels);
            engine_test::setPlain (processor, "FREQ_BOTTOM", setting.frequency);
            engine_test::setPlain (processor, "Q_BOTTOM", setting.q);

            // The values as the parameters hold them, snapped to their steps.
            const auto k = reference::widePeakCoefficients (rate, engine_test::plain (processor, "FREQ_BOTTOM"),
                                                            engine_test::plain (processor, "Q_BOTTOM"),
                                                            engine_test::plain (processor, "GAIN_BOTTOM"));

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < blockSize; ++i)
                    input.setSample (channel, i, isSilent (blockIndex) ? 0.0f : noise (random));

            // The filter overwrites block, while the reference reads input, so both see the same
            // samples.
            block.makeCopyOf (input, true);
            // The mode is read before and after each block to detect changes. Block 0 counts as a
            // hand-over whenever it runs in double precision.
            const auto wasInDoublePrecision = ranInDoublePrecision (filters.getBottomCoefficients());
            filters.processBottomFilter (block);

            const auto inDoublePrecision = ranInDoublePrecision (filters.getBottomCoefficients());
            if (inDoublePrecision && (firstDoublePrecisionBlock < 0 || ! wasInDoublePrecision))
                lastHandOverBlock = blockIndex;
            if (firstDoublePrecisionBlock < 0 && inDoublePrecision)
                firstDoublePrecisionBlock = blockIndex;
            if (wasInDoublePrecision && ! inDoublePrecision)
                lastHandBackBlock = blockIndex;

            const auto start = deviation.size();
            deviation.resize (start + static_cast<size_t> (blockSize), 0.0);

            for (int channel = 0; channel < 2; ++channel)
            {
                // Each channel's reference keeps its own state across blocks and takes this
                // block's coefficients, which makes it the double-precision filter that carries
                // its state through every change.
                references[static_cast<size_t> (channel)].process (k, input.getReadPointer (channel), expected.data(), blockSize);

                for (int i = 0; i < blockSize; ++i)
                {
                    auto& worst = deviation[start + static_cast<size_t> (i)];
                    worst = std::max (worst, std::abs (block.getSample (channel, i) - expected[static_cast<size_t> (i)]));
                }
            }
        }
    }

    // Clamps [from, from + length) to the recorded samples, and returns 0 when nothing is left;
    // for example, from = -100 with length 200 covers samples 0 to 99.
    double largest (int from, int length) const
    {
        const auto begin = deviation.begin() + std::clamp (from, 0, static_cast<int> (deviation.size()));
        const auto end = deviation.begin() + std::clamp (from + length, 0, static_cast<int> (deviation.size()));
        return begin == end ? 0.0 : *std::max_element (begin, end);
    }
};

// The sample rates used by the hand-over tests.
const double handOverRates[] = { 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 };

// Formats a Setting for the trace messages.
std::ostream& operator<< (std::ostream& stream, const Setting& s)
{
    return stream << s.gainDecibels << " dB, " << s.frequency << " Hz, Q " << s.q;
}
} // namespace

// Each case is sound in single precision, so every 64-sample block must report float coefficients.
// The output must equal a reference::Biquad run with the single-precision design, in the same
// 64-sample steps, bit for bit on both channels.
TEST_F (FiltersTest, whereNoHandOverHappensTheOutputIsTheSinglePrecisionFilterBitForBit)
{
    // Settings far from and near the limit of single precision, each sound in it; near the limit
    // the double-precision state is kept beside the filter, which must not change its output.
    struct Case { double rate; Setting setting; };
    const Case cases[] = { { 48000.0, { 12.0f, 405.0f, 2.66f } }, { 44100.0, { 25.0f, 100.0f, 5.0f } }, { 48000.0, { -25.0f, 30.0f, 0.3f } },
                           { 96000.0, { 25.0f, 60.0f, 5.0f } }, { 192000.0, { 25.0f, 405.0f, 5.0f } }, { 384000.0, { -25.0f, 405.0f, 0.3f } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.setting);
        set ("GAIN_BOTTOM", c.setting.gainDecibels);
        set ("FREQ_BOTTOM", c.setting.frequency);
        set ("Q_BOTTOM", c.setting.q);
        prepare (c.rate, 2, 64);

        auto signal = engine_test::makeSignal (2, 8192, c.rate, 0.3f);
        auto expected = signal;
        const auto k = reference::peakCoefficients (c.rate, c.setting.frequency, c.setting.q, c.setting.gainDecibels);

        for (int start = 0; start < signal.getNumSamples(); start += 64)
        {
            juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start, 64);
            filters.processBottomFilter (block);
            ASSERT_FALSE (ranInDoublePrecision (filters.getBottomCoefficients()));
        }

        for (int channel = 0; channel < 2; ++channel)
        {
            reference::Biquad single;
            for (int start = 0; start < expected.getNumSamples(); start += 64)
                single.process (k, expected.getWritePointer (channel, start), 64);

            for (int i = 0; i < signal.getNumSamples(); ++i)
                ASSERT_EQ (signal.getSample (channel, i), expected.getSample (channel, i)) << channel << ", " << i;
        }
    }
}

// Each jump changes the setting at jumpBlock, which is half a second in, and the run lasts 1.5 s.
// At 48 kHz that is block 46 of 140. Double precision must start exactly at the jump, or at block
// 0 when the first setting is 25 dB, 10 Hz, Q 5. After the jump, the largest deviation from the
// reference must stay below 2e-3.
TEST_F (FiltersTest, aJumpIntoDoublePrecisionWhileAudioPlaysFollowsTheFilterThatCarriesItsState)
{
    struct Jump { Setting from, to; std::vector<double> rates; };
    const std::vector<double> all (std::begin (handOverRates), std::end (handOverRates));
    const Jump jumps[] = {
        { { 25.0f, 405.0f, 5.0f }, { 25.0f, 10.0f, 5.0f }, all },                            // frequency
        { { -25.0f, 405.0f, 5.0f }, { -25.0f, 10.0f, 5.0f }, all },
        { { 25.0f, 405.0f, 0.3f }, { 25.0f, 10.0f, 0.3f }, { 96000.0, 192000.0, 384000.0 } },
        { { -25.0f, 405.0f, 0.3f }, { -25.0f, 11.0f, 0.3f }, { 96000.0, 192000.0, 384000.0 } },
        { { 0.0f, 10.0f, 5.0f }, { 25.0f, 10.0f, 5.0f }, { 44100.0, 48000.0, 96000.0, 192000.0 } },   // gain
        { { 0.0f, 10.0f, 5.0f }, { -25.0f, 10.0f, 5.0f }, { 44100.0, 48000.0, 96000.0, 192000.0 } },
        { { 25.0f, 10.0f, 0.3f }, { 25.0f, 10.0f, 5.0f }, { 44100.0, 48000.0 } },           // Q
        { { 25.0f, 10.0f, 5.0f }, { 25.0f, 405.0f, 5.0f }, all },                            // and out again
    };

    double worst = 0.0;

    for (const auto& jump : jumps)
        for (const auto rate : jump.rates)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, from " << jump.from << " to " << jump.to);
            // Integer division rounds down; at 44.1 kHz, 22050 / 512 gives block 43.
            const auto jumpBlock = static_cast<int> (rate * 0.5) / 512;
            const RunAgainstReference run (processor, rate, static_cast<int> (rate * 1.5) / 512,
                                           [&] (int block) { return block < jumpBlock ? jump.from : jump.to; });

            // Into double precision at the jump, or from the start where the first setting needs it.
            const auto startsInDoublePrecision = jump.from.frequency == 10.0f && jump.from.gainDecibels == 25.0f && jump.from.q == 5.0f;
            EXPECT_EQ (run.firstDoublePrecisionBlock, startsInDoublePrecision ? 0 : jumpBlock);

            // The length runs past the end and is trimmed by largest's clamp, so this covers
            // everything from the jump onward.
            const auto after = run.largest (jumpBlock * 512, static_cast<int> (run.deviation.size()));
            EXPECT_LT (after, 2.0e-3);
            worst = std::max (worst, after);
        }

    std::cout << "largest deviation after a jump: " << worst << std::endl;
}

// At 48 kHz, blockAt gives 46 for 0.5 s, 140 for 1.5 s, 187 for 2 s and 281 for 3 s.
TEST_F (FiltersTest, afterHandingBackAtRestTheNextJumpIsFollowedAgain)
{
    // Noise at 10 Hz, then a second of silence at 405 Hz brings the filter to rest and back to
    // single precision; noise again, and a second jump to 10 Hz two seconds in.
    const Setting low { 25.0f, 10.0f, 5.0f }, high { 25.0f, 405.0f, 5.0f };

    for (const auto rate : handOverRates)
    {
        SCOPED_TRACE (rate);
        const auto blockAt = [rate] (double seconds) { return static_cast<int> (rate * seconds) / 512; };
        // The setting is low before 0.5 s and from 2 s onward, and high in between; the input is
        // silent from 0.5 s to 1.5 s. Double precision must run from block 0. It must hand back
        // during the silence, and the last hand-over must fall exactly at the 2 s jump.
        const RunAgainstReference run (
            processor, rate, blockAt (3.0),
            [&] (int block) { return block < blockAt (0.5) || block >= blockAt (2.0) ? low : high; },
            [&] (int block) { return block >= blockAt (0.5) && block < blockAt (1.5); });

        EXPECT_EQ (run.firstDoublePrecisionBlock, 0);
        EXPECT_GT (run.lastHandBackBlock, blockAt (0.5));
        EXPECT_LT (run.lastHandBackBlock, blockAt (1.5));
        EXPECT_EQ (run.lastHandOverBlock, blockAt (2.0));
        EXPECT_LT (run.largest (blockAt (2.0) * 512, static_cast<int> (run.deviation.size())), 2.0e-3);
    }
}

// Each sweep has to cross into double precision. If it starts there, the whole run must stay
// within 1e-3 of the reference. Otherwise, the half second after the hand-over may be at most 1e-3
// worse than the 50 ms before it.
TEST_F (FiltersTest, aSweepAcrossTheBoundaryHandsOverNoWorseThanSinglePrecisionWasBeforeIt)
{
    // One second from the first setting to the second, a step every block (geometric in
    // frequency, linear in gain and Q), then half a second held.
    struct Sweep { Setting from, to; std::vector<double> rates; };
    const std::vector<double> all (std::begin (handOverRates), std::end (handOverRates));
    const std::vector<double> highRates { 96000.0, 192000.0, 384000.0 };
    const Sweep sweeps[] = {
        { { 25.0f, 405.0f, 5.0f }, { 25.0f, 10.0f, 5.0f }, all },
        { { -25.0f, 405.0f, 5.0f }, { -25.0f, 10.0f, 5.0f }, all },
        { { 25.0f, 405.0f, 0.3f }, { 25.0f, 10.0f, 0.3f }, highRates },
        { { -25.0f, 405.0f, 0.3f }, { -25.0f, 10.0f, 0.3f }, highRates },
        { { 25.0f, 10.0f, 5.0f }, { 25.0f, 405.0f, 5.0f }, all },
        { { 25.0f, 10.0f, 0.3f }, { 25.0f, 405.0f, 0.3f }, highRates },
        { { 0.0f, 10.0f, 5.0f }, { 25.0f, 10.0f, 5.0f }, all },
        { { 0.0f, 10.0f, 5.0f }, { -25.0f, 10.0f, 5.0f }, all },
        { { 25.0f, 10.0f, 5.0f }, { 0.0f, 10.0f, 5.0f }, all },
        { { 25.0f, 10.0f, 0.3f }, { 25.0f, 10.0f, 5.0f }, all },
        { { 25.0f, 10.0f, 5.0f }, { 25.0f, 10.0f, 0.3f }, all },
    };

    for (const auto& sweep : sweeps)
        for (const auto rate : sweep.rates)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, from " << sweep.from << " to " << sweep.to);
            // One second of blocks; at 48 kHz, 48000 / 512 gives 93.
            const auto sweepBlocks = static_cast<int> (rate) / 512;
            const auto settingOfBlock = [&] (int block)
            {
                // t stops at 1, so the setting then holds. The frequency moves geometrically; for
                // example, halfway from 405 Hz to 10 Hz gives 405 × sqrt(10 / 405), about 63.6 Hz.
                const auto t = std::min (1.0f, static_cast<float> (block) / static_cast<float> (sweepBlocks));
                return Setting { sweep.from.gainDecibels + t * (sweep.to.gainDecibels - sweep.from.gainDecibels),
                                 sweep.from.frequency * std::pow (sweep.to.frequency / sweep.from.frequency, t),
                                 sweep.from.q + t * (sweep.to.q - sweep.from.q) };
            };
            const RunAgainstReference run (processor, rate, static_cast<int> (rate * 1.5) / 512, settingOfBlock);

            ASSERT_GE (run.firstDoublePrecisionBlock, 0) << "no hand-over to judge";
            const auto handOver = run.firstDoublePrecisionBlock * 512;
            const auto fiftyMilliseconds = static_cast<int> (rate * 0.05), halfASecond = static_cast<int> (rate * 0.5);

            if (handOver == 0)
            {
                EXPECT_LT (run.largest (0, static_cast<int> (run.deviation.size())), 1.0e-3);
                continue;
            }

            // The 50 ms window before the hand-over is clamped at sample 0 by largest when the
            // hand-over comes earlier than that.
            const auto before = run.largest (handOver - fiftyMilliseconds, fiftyMilliseconds);
            const auto after = run.largest (handOver, halfASecond);
            EXPECT_LE (after, before + 1.0e-3) << "before " << before;
        }
}

// The whole processor runs over noise, and the bottom frequency is set to 10 Hz just before block
// jumpBlock. The output from the jump onward must stay within 3e-3 of a chain that has a
// double-precision bottom filter carrying its state.
TEST_F (FiltersTest, throughTheProcessorAJumpIntoDoublePrecisionSoundsAsTheFilterThatCarriesItsState)
{
    // +25 dB at the bottom, the rest at its defaults; the jump from 405 to 10 Hz comes between two
    // blocks half a second in, while noise plays. The jump is not smoothed, so the reference
    // itself may ring on after it: the output is judged against the reference.
    struct Case { double rate; float q; };
    const Case cases[] = { { 48000.0, 5.0f }, { 96000.0, 0.3f }, { 44100.0, 5.0f }, { 192000.0, 5.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, Q " << c.q);
        const auto numBlocks = static_cast<int> (c.rate * 1.5) / 512, jumpBlock = static_cast<int> (c.rate * 0.5) / 512;

        std::mt19937 random (3);
        std::uniform_real_distribution<float> noise (-0.1f, 0.1f);
        juce::AudioBuffer<float> input (2, numBlocks * 512);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < input.getNumSamples(); ++i)
                input.setSample (channel, i, noise (random));

        PluginAudioProcessor instance;
        engine_test::setPlain (instance, "GAIN_BOTTOM", 25.0f);
        engine_test::setPlain (instance, "Q_BOTTOM", c.q);
        engine_test::setPlain (instance, "FREQ_BOTTOM", 405.0f);
        engine_test::prepare (instance, c.rate, 512);

        juce::AudioBuffer<float> jumped (input);
        juce::MidiBuffer midi;
        for (int blockIndex = 0; blockIndex < numBlocks; ++blockIndex)
        {
            if (blockIndex == jumpBlock)
                engine_test::setPlain (instance, "FREQ_BOTTOM", 10.0f);
            juce::AudioBuffer<float> block (jumped.getArrayOfWritePointers(), 2, blockIndex * 512, 512);
            instance.processBlock (block, midi);
        }

        // The reference chain: the bottom filter in double precision carrying its state, the top
        // filter at its defaults, the soft clip at drive 1 (both paths alike) and the output scale.
        const auto topK = reference::peakCoefficients (c.rate, 1100.0f, 2.66f, 0.0f);
        // Gain and Q are read back from the parameters so that the reference uses the values as
        // they are stored.
        const double gain = engine_test::plain (instance, "GAIN_BOTTOM"), q = engine_test::plain (instance, "Q_BOTTOM");
        double largestDeviation = 0.0;
        for (int channel = 0; channel < 2; ++channel)
        {
            reference::WideBiquad bottom;
            reference::Biquad top;
            std::vector<double> wide (512);
            std::vector<float> samples (512);

            for (int blockIndex = 0; blockIndex < numBlocks; ++blockIndex)
            {
                // The reference switches from 405 Hz to 10 Hz at the same block as the processor
                // and keeps its state across the change.
                const auto k = reference::widePeakCoefficients (c.rate, blockIndex < jumpBlock ? 405.0 : 10.0, q, gain);
                bottom.process (k, input.getReadPointer (channel, blockIndex * 512), wide.data(), 512);
                for (int i = 0; i < 512; ++i)
                    samples[static_cast<size_t> (i)] = static_cast<float> (wide[static_cast<size_t> (i)]);
                top.process (topK, samples.data(), 512);

                if (blockIndex >= jumpBlock)
                    for (int i = 0; i < 512; ++i)
                    {
                        const auto expected = reference::softClip (samples[static_cast<size_t> (i)], 1.0f) * reference::outputScale;
                        largestDeviation = std::max (largestDeviation, static_cast<double> (std::abs (jumped.getSample (channel, blockIndex * 512 + i) - expected)));
                    }
            }
        }
        EXPECT_LT (largestDeviation, 3.0e-3);
    }
}
