/*
 * Checks the distortion stage's soft clip and destroy paths against the formulas in ReferenceDsp.
 * The fixture owns a processor and a Distortions bound to that processor's parameter state. The
 * soft clip is checked sample by sample on a ramp, for several drives and drive IDs. The destroy
 * path runs through a convolution engine. The helpers write a pure-delay impulse response as WAV
 * data, load it into an engine, and process until the engine reports it in use. The delay's
 * position then shows which engine handled a block, and the output is the shaped input times a
 * constant.
 */
#include "Distortions.h"
#include "EngineTestSupport.h"
#include "ReferenceDsp.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace engine_test;

namespace
{
class DistortionsTest : public testing::Test
{
protected:
    // Builds 401 samples in steps of 0.01: channel 0 runs from -2.0 at i = 0, through exactly 0 at
    // i = 200, to 2.0 at i = 400. Channel 1 is half of that, from -1 to 1, so a mix-up between
    // channels would show.
    juce::AudioBuffer<float> ramp (int channels = 2)
    {
        juce::AudioBuffer<float> buffer (channels, 401);
        for (int channel = 0; channel < channels; ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (channel, i, (static_cast<float> (i) - 200.0f) / 100.0f * (channel == 0 ? 1.0f : 0.5f));
        return buffer;
    }

    // Members are built in declaration order, so folders exists before processor, and processor
    // exists before distortions binds to its parameterState.
    TestFolders folders;
    PluginAudioProcessor processor;
    Distortions distortions { processor.parameterState };
};

/** An impulse response that is a pure delay, to tell the two engines apart. It is one sample
    longer than the delay needs, so that it differs in length from the engine's placeholder. */
juce::MemoryBlock delayResponse (int delaySamples)
{
    // The unit sample sits at index delaySamples on both channels, followed by one zero; for
    // example, a delay of 10 gives 12 samples with the 1.0 at index 10.
    juce::AudioBuffer<float> response (2, delaySamples + 2);
    response.clear();
    response.setSample (0, delaySamples, 1.0f);
    response.setSample (1, delaySamples, 1.0f);

    juce::MemoryBlock wav;
    {
        juce::WavAudioFormat format;
        // The writer takes the MemoryOutputStream, which replaces the block's contents rather than
        // appending, and writes stereo 24-bit data at 48 kHz.
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::MemoryOutputStream (wav, false), 48000.0, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (response, 0, response.getNumSamples());
    }
    return wav;
}
/** Loads a pure delay into an engine and processes until it is in use and the crossfade to it
    has finished. The engine switches on its own thread, so this waits by processing. */
bool loadDelay (Distortions& distortions, juce::dsp::Convolution& engine, const char* driveID, int delaySamples)
{
    const auto response = delayResponse (delaySamples);
    // Trim::no keeps the leading zeros so the delay survives, and Normalise::no keeps the unit
    // gain that the tests' expected values rely on.
    engine.prepare ({ 48000.0, 64, 2 });
    engine.loadImpulseResponse (response.getData(), response.getSize(), juce::dsp::Convolution::Stereo::yes,
                                juce::dsp::Convolution::Trim::no, 0, juce::dsp::Convolution::Normalise::no);

    juce::AudioBuffer<float> block (2, 64);
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    // The size delaySamples + 2 identifies the new response. The 30000 ms deadline bounds the
    // wait; if it passes, the function returns false and the callers' ASSERT_TRUE fails.
    while (engine.getCurrentIRSize() != delaySamples + 2 && juce::Time::getMillisecondCounter() < deadline)
    {
        block.clear();
        distortions.processDestroyEffect (block, driveID);
        juce::Thread::yield();
    }

    // After the size matches, 100 more blocks of 64 samples (6400 samples) are processed before
    // the engine is measured.
    for (int i = 0; i < 100; ++i)
    {
        block.clear();
        distortions.processDestroyEffect (block, driveID);
    }

    return engine.getCurrentIRSize() == delaySamples + 2;
}
} // namespace

// For each drive the output must equal the reference bit for bit and match tanh((d + 1) x / 2) /
// ln(d + 1) within 1e-6. Its size is bounded by 1 / ln(d + 1); for example, about 1.4427 at drive
// 1.
TEST_F (DistortionsTest, softClipIsTheLogisticFormOfTanhOverLnK)
{
    for (auto drive : { 1.0f, 2.5f, 37.25f, 100.0f })
    {
        SCOPED_TRACE (drive);
        setPlain (processor, "DISTOR_BOTTOM", drive);
        // The drive is read back from the parameter instead of using the loop value, so the
        // expectation uses whatever value the parameter actually stores.
        const auto d = plain (processor, "DISTOR_BOTTOM");
        auto buffer = ramp();
        const auto input = buffer;

        distortions.processSoftClipEffect (buffer, "DISTOR_BOTTOM");

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto x = input.getSample (channel, i);
                ASSERT_EQ (buffer.getSample (channel, i), reference::softClip (x, d));
                ASSERT_NEAR (buffer.getSample (channel, i), std::tanh ((d + 1.0) * x / 2.0) / std::log (d + 1.0), 1.0e-6);
                ASSERT_LE (std::abs (buffer.getSample (channel, i)), 1.0 / std::log (d + 1.0) * (1.0 + 1.0e-6));
            }

        EXPECT_EQ (buffer.getSample (0, 200), 0.0f); // silence stays silence
    }
}

// Each ID is given a different drive, so output that matches softClip at that ID's own drive shows
// the effect reads the parameter it is named, GAIN_TOP included.
TEST_F (DistortionsTest, eachPathReadsItsOwnDrive)
{
    setPlain (processor, "DISTOR_BOTTOM", 3.0f);
    setPlain (processor, "DISTOR_TOP", 90.0f);
    setPlain (processor, "GAIN_TOP", 12.0f);

    struct Case { const char* id; float drive; };
    const Case cases[] = { { "DISTOR_BOTTOM", 3.0f }, { "DISTOR_TOP", 90.0f }, { "GAIN_TOP", 12.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto buffer = ramp (1);
        const auto input = buffer;
        distortions.processSoftClipEffect (buffer, c.id);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_EQ (buffer.getSample (0, i), reference::softClip (input.getSample (0, i), c.drive));
    }
}

// Pins constants by their exact float values. memcpy copies out the divisor's bit pattern, and the
// inequalities show that nearby decimal spellings round to different floats.
TEST_F (DistortionsTest, shaperConstantsAreTheExactSinglePrecisionValues)
{
    const float divisor = 0x1.5c3158p-5f;
    std::uint32_t bits = 0;
    std::memcpy (&bits, &divisor, sizeof (bits));
    EXPECT_EQ (bits, 0x3d2e18acu);
    EXPECT_NE (divisor, 0.042504f);
    EXPECT_EQ (0.63661975f, static_cast<float> (2.0 / juce::MathConstants<double>::pi));
    EXPECT_EQ (static_cast<double> (0.91201f), 0.912010014057159423828125);
    EXPECT_NE (0.91201f, static_cast<float> (std::pow (10.0, -0.8 / 20.0)));
}

// A zero-delay unit impulse in bottomConvolution leaves each shaped sample at index 0. The cases
// show the asymmetry: +0.1 gives 0.4263 while -0.1 gives -0.4078. They also show large inputs
// settling near +0.5 and between -0.48 and -0.5.
TEST_F (DistortionsTest, destroyShaperIsAsymmetricAndBounded)
{
    // Through an engine that holds a plain unit impulse, the effect is the shaper times 2.8.
    ASSERT_TRUE (loadDelay (distortions, distortions.bottomConvolution, "DISTOR_BOTTOM", 0));

    struct Case { float drive, x, expected; };
    const Case cases[] = {
        { 1.0f, 0.1f, 0.4263f }, { 1.0f, -0.1f, -0.4078f }, { 1.0f, 0.0f, 0.0f },
        { 1.0f, -100.0f, -0.4801f }, { 100.0f, -100.0f, -0.4998f }, { 1.0f, 10.0f, 0.5f }, { 100.0f, 10.0f, 0.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "drive " << c.drive << ", x " << c.x);
        setPlain (processor, "DISTOR_BOTTOM", c.drive);
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        buffer.setSample (0, 0, c.x);
        buffer.setSample (1, 0, c.x);
        distortions.processDestroyEffect (buffer, "DISTOR_BOTTOM");

        // The first check pins the reference itself to the tabulated values within 1e-3; the next
        // two pin both output channels to reference × 2.8 within 1e-5.
        EXPECT_NEAR (reference::destroyShape (c.x, c.drive), c.expected, 1.0e-3f);
        EXPECT_NEAR (buffer.getSample (0, 0), reference::destroyShape (c.x, c.drive) * 2.8f, 1.0e-5f);
        EXPECT_NEAR (buffer.getSample (1, 0), reference::destroyShape (c.x, c.drive) * 2.8f, 1.0e-5f);
    }

    // Slope at 0: about 11.98 d, a hundredfold from drive 1 to drive 100.
    struct Slope { float drive, x; };
    // Small inputs measure the slope near 0: about 11.98 at drive 1 and about 1198 at drive 100,
    // each within 1%.
    for (const auto& slope : { Slope { 1.0f, 1.0e-4f }, Slope { 100.0f, 1.0e-5f } })
        EXPECT_NEAR (reference::destroyShape (slope.x, slope.drive) / slope.x, 11.98 * slope.drive, 0.01 * 11.98 * slope.drive);
}

// The bottom engine gets a 10-sample delay and the top engine none. A 0.5 sample at index 0
// therefore peaks at index 10 only through the bottom engine, and GAIN_TOP peaking at 0 shows it
// uses the top engine. With every drive at 1, the expected peak is the same for all IDs, and
// getMagnitude over the whole block shows nothing larger anywhere else.
TEST_F (DistortionsTest, destroyEngineIsChosenByTheDriveID)
{
    ASSERT_TRUE (loadDelay (distortions, distortions.bottomConvolution, "DISTOR_BOTTOM", 10));
    ASSERT_TRUE (loadDelay (distortions, distortions.topConvolution, "DISTOR_TOP", 0));

    setPlain (processor, "DISTOR_BOTTOM", 1.0f);
    setPlain (processor, "DISTOR_TOP", 1.0f);
    setPlain (processor, "GAIN_TOP", 1.0f);
    const auto expectedPeak = reference::destroyShape (0.5f, 1.0f) * 2.8f;

    struct Case { const char* id; int peakIndex; };
    const Case cases[] = { { "DISTOR_BOTTOM", 10 }, { "DISTOR_TOP", 0 }, { "GAIN_TOP", 0 } };
    juce::AudioBuffer<float> block (2, 64);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        block.clear();
        block.setSample (0, 0, 0.5f);
        block.setSample (1, 0, 0.5f);
        distortions.processDestroyEffect (block, c.id);

        EXPECT_NEAR (block.getSample (0, c.peakIndex), expectedPeak, 1.0e-4f);
        EXPECT_NEAR (block.getSample (1, c.peakIndex), expectedPeak, 1.0e-4f);
        EXPECT_NEAR (block.getMagnitude (0, 0, 64), expectedPeak, 1.0e-4f);
    }
}
