// The render thread against the thread a host prepares the processor on. Built into the
// threading program, which also runs under ThreadSanitizer.

#include "EngineTestSupport.h"
#include "ReferenceDsp.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace engine_test;

namespace
{
/** The effect at its default settings, written plainly: both filters at 0 dB leave every sample
    as it is, both paths soft-clip at drive 1, then the mean and the output scale. */
juce::AudioBuffer<float> processedAtDefaults (const juce::AudioBuffer<float>& input)
{
    juce::AudioBuffer<float> output (input);

    for (int channel = 0; channel < output.getNumChannels(); ++channel)
        for (int i = 0; i < output.getNumSamples(); ++i)
        {
            const auto x = input.getSample (channel, i);
            output.setSample (channel, i, (reference::softClip (x, 1.0f) + reference::softClip (x, 1.0f)) * 0.5f * reference::outputScale);
        }

    return output;
}
} // namespace

// The host's render thread is already running when another of its threads prepares the
// processor. Every block is either left exactly as it came (not yet prepared) or processed whole
// (prepared): none is processed in part, none comes back untouched once one has been processed,
// and none reads what prepareToPlay is still writing (ThreadSanitizer would say so).
TEST (RenderThreadTest, blocksRenderedWhileAnotherThreadPreparesPassUntouchedUntilPreparingHasFinished)
{
    TestFolders folders;
    PluginAudioProcessor processor;

    const auto input = makeSignal (2, 256, 48000.0);
    const auto processed = processedAtDefaults (input);
    constexpr int processedBlocksWanted = 20;
    // Only bounds a hang: the render thread runs until it has processed that many blocks.
    constexpr long maxRounds = 50000000;

    std::atomic<bool> rendering { false };
    int untouchedBlocks = 0, processedBlocks = 0, otherBlocks = 0, untouchedAfterProcessed = 0;

    std::thread render ([&]
    {
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;

        for (long round = 0; round < maxRounds && processedBlocks < processedBlocksWanted; ++round)
        {
            block.makeCopyOf (input, true);
            processor.processBlock (block, midi);
            rendering = true;

            if (maxDifference (block, input) == 0.0f)
            {
                ++untouchedBlocks;
                untouchedAfterProcessed += processedBlocks > 0 ? 1 : 0;
            }
            else if (maxDifference (block, processed) == 0.0f)
            {
                ++processedBlocks;
            }
            else
            {
                ++otherBlocks;
            }
        }
    });

    // At least one block has been rendered before the host starts preparing.
    while (! rendering)
        std::this_thread::yield();

    prepare (processor, 48000.0, 256);
    render.join();

    EXPECT_GE (untouchedBlocks, 1);
    EXPECT_EQ (processedBlocks, processedBlocksWanted);
    EXPECT_EQ (otherBlocks, 0);
    EXPECT_EQ (untouchedAfterProcessed, 0);
}
