// What a state costs at the state reader's limits: reading it, and the processor restoring it
// and writing it out again (a copy of the tree, then its bytes), as a host's save or the menu
// bar's look at a restored state does. A state of ours, and bytes past the limits, beside them.

#include "PluginProcessor.h"
#include "StateBytes.h"
#include "StateReader.h"
#include "TestFolders.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

namespace
{
enum class Shape
{
    ours,          // a state the processor wrote
    spread,        // nodes and values at their limits, a few values on each node
    crowded,       // values at their limit on 10 nodes, over 900 names on each
    arrayItems,    // values at their limit as the items of one array
    pastTheLimits  // 4 MiB of four-byte children: refused
};

juce::MemoryBlock bytesOf (Shape shape)
{
    switch (shape)
    {
        case Shape::ours:
        {
            TestFolders folders;
            PluginAudioProcessor processor;
            juce::MemoryBlock bytes;
            processor.getStateInformation (bytes);
            return bytes;
        }

        case Shape::spread:        return statebytes::nodesAndValues (StateReader::maxNodes, StateReader::maxValues);
        case Shape::crowded:       return statebytes::nodesAndValues (10, StateReader::maxValues);
        case Shape::arrayItems:    return statebytes::arrayOfItems (StateReader::maxValues - 1);
        case Shape::pastTheLimits: return statebytes::nodesAndValues (1048571, 0);
    }

    return {};
}

void read (benchmark::State& state, Shape shape)
{
    const auto bytes = bytesOf (shape);

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (StateReader::read (bytes.getData(), bytes.getSize()));

        // Each reading pools its names anew, as the first reading of a state does.
        state.PauseTiming();
        juce::StringPool::getGlobalPool().garbageCollect();
        state.ResumeTiming();
    }

    state.counters["bytes"] = static_cast<double> (bytes.getSize());
}

void restoreAndSave (benchmark::State& state, Shape shape)
{
    TestFolders folders;
    PluginAudioProcessor processor;
    const auto bytes = bytesOf (shape);
    juce::MemoryBlock saved;

    for (auto _ : state)
    {
        processor.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));
        processor.getStateInformation (saved);
        benchmark::DoNotOptimize (saved.getData());
    }

    state.counters["saved bytes"] = static_cast<double> (saved.getSize());
}
} // namespace

BENCHMARK_CAPTURE (read, ours, Shape::ours)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (read, spread, Shape::spread)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (read, crowded, Shape::crowded)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (read, arrayItems, Shape::arrayItems)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (read, pastTheLimits, Shape::pastTheLimits)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (restoreAndSave, ours, Shape::ours)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (restoreAndSave, spread, Shape::spread)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (restoreAndSave, crowded, Shape::crowded)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (restoreAndSave, arrayItems, Shape::arrayItems)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (restoreAndSave, pastTheLimits, Shape::pastTheLimits)->Unit (benchmark::kMillisecond);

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
