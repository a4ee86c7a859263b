// The render path, side by side with its floors and with the plain (allocating, searching)
// computation of the same samples. 48 kHz stereo, blocks of 64 and 512 samples; destroy mode
// under larger announced blocks, and block by block at 44.1 and 48 kHz, one instance and four;
// prepareToPlay at the common rates.

#include "BlockTimes.h"
#include "EngineTestSupport.h"
#include "LiteralSignalPath.h"
#include "TestFolders.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;

enum class Path { processor, literal };

/** A prepared processor whose engines hold the built-in response, with a signal of one block.
    The largest block announced to prepareToPlay is the block size unless given. */
struct Rig
{
    explicit Rig (int blockSize, bool destroy, int announcedBlockSize = 0, double rate = sampleRate)
    {
        const auto announced = announcedBlockSize > 0 ? announcedBlockSize : blockSize;
        engine_test::prepare (processor, rate, announced);
        engine_test::waitForImpulseResponses (processor, blockSize);
        engine_test::setPlain (processor, "DESTROY", destroy ? 1.0f : 0.0f);
        engine_test::setPlain (processor, "GAIN_BOTTOM", 6.0f);
        engine_test::setPlain (processor, "DISTOR_TOP", 20.0f);
        signal = engine_test::makeSignal (2, blockSize, rate);
    }

    TestFolders folders;
    PluginAudioProcessor processor;
    juce::AudioBuffer<float> signal;
};

/** Both computations must give the same samples, or the comparison means nothing. */
bool literalMatchesProcessor (int blockSize, bool destroy)
{
    Rig ours (blockSize, destroy), plain (blockSize, destroy);
    juce::MidiBuffer midi;

    for (int block = 0; block < 50; ++block)
    {
        auto a = ours.signal;
        auto b = plain.signal;
        ours.processor.processBlock (a, midi);
        literal::processBlock (plain.processor, b);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                if (a.getSample (channel, i) != b.getSample (channel, i))
                    return false;
    }

    return true;
}

void signalPath (benchmark::State& state, bool destroy, Path path)
{
    const auto blockSize = static_cast<int> (state.range (0));

    if (path == Path::literal && ! literalMatchesProcessor (blockSize, destroy))
    {
        state.SkipWithError ("the plain computation differs from the processor");
        return;
    }

    Rig rig (blockSize, destroy);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        block.makeCopyOf (rig.signal, true);
        if (path == Path::processor)
            rig.processor.processBlock (block, midi);
        else
            literal::processBlock (rig.processor, block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

/** Times the processor on the rig's signal, a block per iteration. */
void processBlocks (benchmark::State& state, Rig& rig, int blockSize)
{
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        block.makeCopyOf (rig.signal, true);
        rig.processor.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

/** Soft clip with the bottom filter low enough (60 Hz at 48 kHz) that its double-precision state
    is kept beside the single-precision filter. */
void softClipNearFilterLimit (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    Rig rig (blockSize, false);
    engine_test::setPlain (rig.processor, "FREQ_BOTTOM", 60.0f);
    processBlocks (state, rig, blockSize);
}

void convolveBothPaths (Distortions& engines, juce::AudioBuffer<float>& bottom, juce::AudioBuffer<float>& top)
{
    engines.convolve (engines.bottomConvolution, bottom);
    engines.convolve (engines.topConvolution, top);
    benchmark::DoNotOptimize (bottom.getReadPointer (0));
    benchmark::DoNotOptimize (top.getReadPointer (0));
}

/** The floor of destroy mode: the two convolution engines alone on the same blocks. */
void bareConvolutions (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    Rig rig (blockSize, true);
    auto& engines = rig.processor.distortions;
    juce::AudioBuffer<float> bottom (2, blockSize), top (2, blockSize);

    for (auto _ : state)
    {
        bottom.makeCopyOf (rig.signal, true);
        top.makeCopyOf (rig.signal, true);
        convolveBothPaths (engines, bottom, top);
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

/** The bare engines plus the destroy shaper's arithmetic, as one plain loop: what destroy mode
    costs before anything of the processor's own is added. */
void destroyArithmeticFloor (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    Rig rig (blockSize, true);
    auto& engines = rig.processor.distortions;
    juce::AudioBuffer<float> bottom (2, blockSize), top (2, blockSize);
    volatile float bottomDrive = 1.0f, topDrive = 20.0f;

    for (auto _ : state)
    {
        bottom.makeCopyOf (rig.signal, true);
        top.makeCopyOf (rig.signal, true);

        for (auto* path : { &bottom, &top })
        {
            const float drive = path == &bottom ? bottomDrive : topDrive;
            for (int channel = 0; channel < 2; ++channel)
            {
                auto* samples = path->getWritePointer (channel);
                for (int i = 0; i < blockSize; ++i)
                    samples[i] = std::atan ((std::exp ((samples[i] * 0.1f) / 0x1.5c3158p-5f) - 1.0f) * (drive * 16.0f)) * 0.63661975f * 0.5f;
            }
        }

        convolveBothPaths (engines, bottom, top);
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

/** Destroy mode with blocks of one size after prepareToPlay announced a larger one, as hosts do
    that leave room for offline rendering or split blocks for automation. */
void destroyUnderAnnouncedBlock (benchmark::State& state)
{
    const auto announced = static_cast<int> (state.range (0));
    const auto blockSize = static_cast<int> (state.range (1));
    Rig rig (blockSize, true, announced);
    processBlocks (state, rig, blockSize);
}

/** Destroy mode's cost block by block, as a host's deadline sees it. Every callback sends one block
    of the given size to each instance in turn (all of them prepared before the first block) and
    is timed whole. For each callback position modulo 64 the median over the run is taken; the
    largest of these is the worst recurring callback, reported in microseconds and as a share of
    the time the block lasts, beside the mean. Arguments: rate, instances, block size. */
void destroyBlockByBlock (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    const auto numInstances = static_cast<size_t> (state.range (1));
    const auto blockSize = static_cast<int> (state.range (2));
    constexpr int positions = 64;

    std::vector<std::unique_ptr<Rig>> rigs;
    for (size_t i = 0; i < numInstances; ++i)
        rigs.push_back (std::make_unique<Rig> (blockSize, true, blockSize, rate));

    // Two seconds of signal, so that the blocks do not repeat within a cycle of positions.
    const auto input = engine_test::makeSignal (2, static_cast<int> (rate) * 2, rate, 0.3f);
    const auto blocksInInput = input.getNumSamples() / blockSize;
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<std::vector<double>> times (positions);
    int next = 0;

    for (auto _ : state)
    {
        for (int position = 0; position < positions; ++position, next = (next + 1) % blocksInInput)
        {
            const auto start = std::chrono::steady_clock::now();

            for (auto& rig : rigs)
            {
                block.copyFrom (0, 0, input, 0, next * blockSize, blockSize);
                block.copyFrom (1, 0, input, 1, next * blockSize, blockSize);
                rig->processor.processBlock (block, midi);
                benchmark::DoNotOptimize (block.getReadPointer (0));
            }

            const auto elapsed = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count();
            times[static_cast<size_t> (position)].push_back (elapsed);
        }
    }

    double sum = 0.0;
    size_t count = 0;
    for (const auto& atPosition : times)
    {
        for (const auto t : atPosition)
            sum += t;
        count += atPosition.size();
    }

    const auto worst = worstRecurringTime (times);

    const auto blockMicroseconds = 1.0e6 * blockSize / rate;
    state.counters["worstRecurringUs"] = worst;
    state.counters["worstRecurringShare"] = 100.0 * worst / blockMicroseconds;
    state.counters["meanUs"] = count > 0 ? sum / static_cast<double> (count) : 0.0;
    state.counters["meanShare"] = count > 0 ? 100.0 * sum / static_cast<double> (count) / blockMicroseconds : 0.0;
    state.SetItemsProcessed (state.iterations() * positions * blockSize * static_cast<int64_t> (numInstances));
}

/** prepareToPlay again at a rate, as a host does when the rate or the largest block changes:
    both engines decode, resample and partition the response before it returns. */
void prepareAgain (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    TestFolders folders;
    PluginAudioProcessor processor;
    engine_test::prepare (processor, rate, 512);

    for (auto _ : state)
        processor.prepareToPlay (rate, 512);
}

/** prepareToPlay at a rate other than the last one: the response is resampled anew before both
    engines take it up. Alternates between the rate and one a hertz above it. */
void prepareAtAnotherRate (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    TestFolders folders;
    PluginAudioProcessor processor;
    engine_test::prepare (processor, rate, 512);
    bool above = false;

    for (auto _ : state)
        processor.prepareToPlay (rate + ((above = ! above) ? 1.0 : 0.0), 512);
}

/** The floor of soft-clip mode: the same arithmetic written as one plain loop, with fixed
    coefficients and drives and no framework calls. */
void softClipFloor (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    const auto input = engine_test::makeSignal (2, blockSize, sampleRate);
    juce::AudioBuffer<float> block (2, blockSize);
    const float bottomK[5] = { 1.01f, -1.9f, 0.9f, -1.9f, 0.91f };
    const float topK[5] = { 1.0f, -1.8f, 0.85f, -1.8f, 0.85f };
    float state1[2][2] = {}, state2[2][2] = {};
    volatile float bottomDrive = 1.0f, topDrive = 20.0f;

    for (auto _ : state)
    {
        block.makeCopyOf (input, true);

        for (int channel = 0; channel < 2; ++channel)
        {
            auto* samples = block.getWritePointer (channel);

            for (int i = 0; i < blockSize; ++i)
            {
                float x = samples[i];
                for (int stage = 0; stage < 2; ++stage)
                {
                    const auto* k = stage == 0 ? bottomK : topK;
                    const float y = x * k[0] + state1[channel][stage];
                    state1[channel][stage] = x * k[1] - y * k[3] + state2[channel][stage];
                    state2[channel][stage] = x * k[2] - y * k[4];
                    x = y;
                }

                const float kb = bottomDrive + 1.0f, kt = topDrive + 1.0f;
                const float sb = 1.0f / (std::exp (-kb * x) + 1.0f);
                const float st = 1.0f / (std::exp (-kt * x) + 1.0f);
                samples[i] = (((sb + sb) - 1.0f) / std::log (kb) + ((st + st) - 1.0f) / std::log (kt)) * 0.5f * 0.91201f;
            }
        }

        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}
} // namespace

BENCHMARK_CAPTURE (signalPath, softClip, false, Path::processor)->Arg (64)->Arg (512);
BENCHMARK (softClipFloor)->Arg (64)->Arg (512);
BENCHMARK (softClipNearFilterLimit)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (signalPath, softClipLiteral, false, Path::literal)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (signalPath, destroy, true, Path::processor)->Arg (64)->Arg (512);
BENCHMARK (bareConvolutions)->Arg (64)->Arg (512);
BENCHMARK (destroyArithmeticFloor)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (signalPath, destroyLiteral, true, Path::literal)->Arg (64)->Arg (512);
BENCHMARK (destroyUnderAnnouncedBlock)->Args ({ 64, 64 })->Args ({ 512, 64 })->Args ({ 2048, 64 })->Args ({ 8192, 64 })->Args ({ 512, 512 });
BENCHMARK (destroyBlockByBlock)->ArgsProduct ({ { 44100, 48000 }, { 1, 4 }, { 64 } })->Args ({ 48000, 1, 512 })->Iterations (128)->Unit (benchmark::kMillisecond);
BENCHMARK (prepareAgain)->Arg (44100)->Arg (48000)->Arg (96000)->Arg (192000)->Unit (benchmark::kMillisecond);
BENCHMARK (prepareAtAnotherRate)->Arg (8000)->Arg (48000)->Arg (96000)->Arg (192000)->Arg (768000)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
