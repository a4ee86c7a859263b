// How long the message thread is held when the update request is caught by a network that never
// answers: destroying the notice, closing the window (the editor with its menu bar), and closing
// the window and then destroying the instance. Each measured step begins once the network holds
// the request: its handshake unanswered, its connection request dropped and sent again, or its
// name look-up unanswered.

#include "PluginProcessor.h"
#include "SilentNetwork.h"
#include "TestFolders.h"
#include "kestrowave_updateNotice.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <sched.h>

namespace
{
using kestrowave::UpdateNotice;
using Clock = std::chrono::steady_clock;

void record (benchmark::State& state, Clock::time_point start)
{
    state.SetIterationTime (std::chrono::duration<double> (Clock::now() - start).count());
}

/** The network of the benchmark's argument, or the reason there is none. */
std::unique_ptr<SilentNetwork> networkFor (benchmark::State& state)
{
    const auto kind = static_cast<SilentNetwork::Kind> (state.range (0));
    auto network = std::make_unique<SilentNetwork> (kind);
    state.SetLabel (SilentNetwork::nameOf (kind));

    if (network->problem().isNotEmpty())
    {
        state.SkipWithError (network->problem().toRawUTF8());
        return nullptr;
    }

    return network;
}

/** Lets the abandoned requests go and waits (bounded) until their threads have ended, so that
    the next benchmark starts with none under way. */
void windDown (SilentNetwork& network)
{
    network.release();

    for (int i = 0; i < 600 && UpdateNotice::requestsUnderWay() > 0; ++i)
        juce::Thread::sleep (100);
}

/** Times step on one thing per iteration, each made by make and measured once the network
    holds the request it made. */
template <typename Make, typename Step>
void timeWhileHeld (benchmark::State& state, SilentNetwork& network, Make make, Step step)
{
    for (auto _ : state)
    {
        auto asking = make();

        if (! network.waitUntilHolding())
        {
            state.SkipWithError ("the network never held the request");
            break;
        }

        const auto start = Clock::now();
        step (asking);
        record (state, start);
    }

    windDown (network);
}

void destroyTheNotice (benchmark::State& state)
{
    if (auto network = networkFor (state))
        timeWhileHeld (state, *network,
                       [&] { return std::make_unique<UpdateNotice> (network->host(), "marlune", JucePlugin_VersionString, [] (const juce::URL&) {}); },
                       [] (auto& notice) { notice.reset(); });
}

void closeTheWindow (benchmark::State& state)
{
    auto network = networkFor (state);
    if (network == nullptr)
        return;

    const UpdateNotice::ScopedServiceHost serviceHost (network->host());
    PluginAudioProcessor processor;

    timeWhileHeld (state, *network,
                   [&] { return std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditorIfNeeded()); },
                   [] (auto& editor) { editor.reset(); });
}

struct Instance
{
    std::unique_ptr<PluginAudioProcessor> processor = std::make_unique<PluginAudioProcessor>();
    std::unique_ptr<juce::AudioProcessorEditor> editor { processor->createEditorIfNeeded() };
};

void closeTheWindowAndDestroyTheInstance (benchmark::State& state)
{
    auto network = networkFor (state);
    if (network == nullptr)
        return;

    const UpdateNotice::ScopedServiceHost serviceHost (network->host());

    timeWhileHeld (state, *network,
                   [] { return Instance(); },
                   [] (Instance& instance)
                   {
                       instance.editor.reset();
                       instance.processor.reset();
                   });
}

/** The floor of the last: the same with no update request at all. */
void closeTheWindowAndDestroyTheInstanceAskingNothing (benchmark::State& state)
{
    const UpdateNotice::ScopedServiceHost noService ({});

    for (auto _ : state)
    {
        Instance instance;

        const auto start = Clock::now();
        instance.editor.reset();
        instance.processor.reset();
        record (state, start);
    }
}

// Each measured step needs a request the network holds anew (a dropped connection request is
// sent again after a second), and no more than a few may be abandoned at once. The longest step
// is what a user meets, so each is its own repetition and the maximum is reported too.
constexpr int steps = 5;

double longest (const std::vector<double>& times)
{
    return *std::max_element (times.begin(), times.end());
}

void eachStep (benchmark::internal::Benchmark* benchmark)
{
    benchmark->Iterations (1)
             ->Repetitions (steps)
             ->ComputeStatistics ("max", longest)
             ->ReportAggregatesOnly (true)
             ->UseManualTime()
             ->Unit (benchmark::kMillisecond);
}

void allNetworks (benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg (static_cast<int> (SilentNetwork::Kind::silentHandshake))
             ->Arg (static_cast<int> (SilentNetwork::Kind::fullAcceptQueue))
             ->Arg (static_cast<int> (SilentNetwork::Kind::silentNameServer));
    eachStep (benchmark);
}
} // namespace

BENCHMARK (destroyTheNotice)->Apply (allNetworks);
BENCHMARK (closeTheWindow)->Apply (allNetworks);
BENCHMARK (closeTheWindowAndDestroyTheInstance)->Apply (allNetworks);
BENCHMARK (closeTheWindowAndDestroyTheInstanceAskingNothing)->Apply (eachStep);

int main (int argc, char** argv)
{
    // The silent name server replaces /etc/resolv.conf only in a mount namespace of this
    // process's own, made before any thread starts. Without it that network reports why.
    unshare (CLONE_NEWNS);

    juce::ScopedJuceInitialiser_GUI juce;
    TestFolders folders;

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
