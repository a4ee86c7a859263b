#include "EngineTestSupport.h"
#include "ReferenceDsp.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

using namespace engine_test;

namespace
{
class DestroyModeTest : public testing::Test
{
protected:
    PluginAudioProcessor& make (double sampleRate = 48000.0)
    {
        processors.push_back (std::make_unique<PluginAudioProcessor>());
        auto& processor = *processors.back();
        prepare (processor, sampleRate, blockSize);
        EXPECT_TRUE (waitForImpulseResponses (processor, blockSize));
        setPlain (processor, "DESTROY", 1.0f);
        return processor;
    }

    juce::AudioBuffer<float> impulse() const
    {
        juce::AudioBuffer<float> block (2, blockSize);
        block.clear();
        block.setSample (0, 0, 0.8f);
        block.setSample (1, 0, 0.8f);
        return block;
    }

    juce::AudioBuffer<float> silence() const
    {
        juce::AudioBuffer<float> block (2, blockSize);
        block.clear();
        return block;
    }

    static constexpr int blockSize = 512;
    TestFolders folders;
    std::vector<std::unique_ptr<PluginAudioProcessor>> processors;
};
} // namespace

TEST_F (DestroyModeTest, anImpulseRingsWithTheBuiltInResponse)
{
    auto& processor = make();
    const auto first = render (processor, impulse(), { blockSize });
    const auto second = render (processor, silence(), { blockSize });

    // The response starts at once and is still sounding in the next block.
    EXPECT_GT (std::abs (first.getSample (0, 2)), 0.05f);
    EXPECT_GT (first.getRMSLevel (0, 256, 256), 1.0e-4f);
    EXPECT_GT (second.getRMSLevel (0, 0, blockSize), 1.0e-6f);
}

TEST_F (DestroyModeTest, silenceEndsSilentOnceTheResponseHasDiedAway)
{
    auto& processor = make();
    render (processor, impulse(), { blockSize });

    // The response lasts 0.3122 s; a second later nothing is left.
    juce::AudioBuffer<float> tail (2, 48000);
    tail.clear();
    const auto output = render (processor, tail, { blockSize });
    EXPECT_EQ (output.getMagnitude (47000, 1000), 0.0f);
}

TEST_F (DestroyModeTest, historyWaitsWhileDestroyIsOff)
{
    auto& interrupted = make();
    auto& uninterrupted = make();
    auto& later = make();

    for (auto* processor : { &interrupted, &uninterrupted, &later })
        render (*processor, impulse(), { blockSize });

    setPlain (interrupted, "DESTROY", 0.0f);
    render (interrupted, silence(), { blockSize });
    setPlain (interrupted, "DESTROY", 1.0f);
    render (later, silence(), { blockSize });

    const auto resumed = render (interrupted, silence(), { blockSize });
    const auto next = render (uninterrupted, silence(), { blockSize });
    const auto afterTwo = render (later, silence(), { blockSize });

    // The tail of the last destroy-mode block sounds in the first new one.
    EXPECT_GT (next.getRMSLevel (0, 0, blockSize), 1.0e-6f);
    EXPECT_LT (maxDifference (resumed, next), 1.0e-6f);
    EXPECT_GT (maxDifference (resumed, afterTwo), 100.0f * maxDifference (resumed, next) + 1.0e-6f);
}

TEST_F (DestroyModeTest, responseIsResampledToTheProcessingRate)
{
    auto& at44 = make (44100.0);
    auto& at96 = make (96000.0);

    const auto size44 = at44.distortions.topConvolution.getCurrentIRSize();
    const auto size96 = at96.distortions.topConvolution.getCurrentIRSize();
    EXPECT_EQ (at44.distortions.bottomConvolution.getCurrentIRSize(), size44);
    EXPECT_GT (size44, 4410);
    EXPECT_NEAR (static_cast<double> (size96) / size44, 96000.0 / 44100.0, 0.01);
}
