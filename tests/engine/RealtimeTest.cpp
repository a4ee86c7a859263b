// Counts heap allocations made by the calling thread while the render path runs. This binary
// replaces the global allocation functions, so it is kept apart from the other tests.

#include "EngineTestSupport.h"
#include "TestFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <new>

namespace
{
// The flag is thread_local, so only allocations made on the thread that raised it are counted;
// work that another thread does during a measured call leaves the count alone.
thread_local bool counting = false;
thread_local long allocations = 0;

// Every replaced operator new comes through here. A request of 0 bytes asks malloc for 1 so that
// even an empty allocation returns a distinct non-null pointer. A null result from malloc becomes
// std::bad_alloc, as plain new requires; the nothrow forms turn that exception back into nullptr.
void* allocate (std::size_t size)
{
    if (counting)
        ++allocations;

    if (auto* memory = std::malloc (size == 0 ? 1 : size))
        return memory;

    throw std::bad_alloc();
}

/** Counts what the calling thread allocates while it lives. */
struct AllocationCounter
{
    // Construction zeroes the thread's count before switching counting on. Only one counter per
    // thread should be alive at a time: a second one would reset the shared count, and its
    // destructor would stop counting for the first.
    AllocationCounter()
    {
        allocations = 0;
        counting = true;
    }

    ~AllocationCounter() { counting = false; }

    long count() const { return allocations; }
};
} // namespace

// All four forms of new go through allocate, so array and nothrow allocations are counted the same
// way as plain ones.
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
// Memory comes from malloc, so every delete form hands it to std::free; the sized forms ignore the
// size.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

using namespace engine_test;

namespace
{
class RealtimeTest : public testing::Test
{
protected:
    TestFolders folders;
};
} // namespace

// Guards the other tests: make_unique must allocate at least once, so a count of 0 here would show
// that the replacement operators are not in use and that the zero counts below prove nothing.
TEST_F (RealtimeTest, counterSeesAllocations)
{
    AllocationCounter counter;
    auto text = std::make_unique<juce::String> ("counted");
    EXPECT_GE (counter.count(), 1);
}

TEST_F (RealtimeTest, processBlockAllocatesNothingInEitherMode)
{
    for (const auto& layout : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() })
    {
        SCOPED_TRACE (layout.getDescription().toStdString());
        PluginAudioProcessor processor;
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (layout);
        buses.outputBuses.add (layout);
        ASSERT_TRUE (processor.setBusesLayout (buses));

        // Measuring starts only after waitForImpulseResponses returns true for this block size, so
        // the prepared state is complete before any block is counted.
        prepare (processor, 48000.0, 512);
        ASSERT_TRUE (waitForImpulseResponses (processor, 512));

        auto signal = makeSignal (layout.size(), 512, 48000.0);
        juce::MidiBuffer midi;

        // The destroy sequence 0, 1, 0 switches the mode in both directions, so the first block
        // after each switch is measured too; GAIN_BOTTOM follows along at 0 or 10.
        for (auto destroy : { 0.0f, 1.0f, 0.0f })
        {
            setPlain (processor, "DESTROY", destroy);
            setPlain (processor, "GAIN_BOTTOM", destroy * 10.0f);

            // A full block, a shorter one, an empty one and one a sample short of the prepared
            // size.
            for (const int length : { 512, 64, 0, 511 })
            {
                // The block refers to the signal's channels, and it is built before the counter
                // exists, so only processBlock itself is counted.
                juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), 0, length);
                AllocationCounter counter;
                processor.processBlock (block, midi);
                EXPECT_EQ (counter.count(), 0) << "destroy " << destroy << ", " << length << " samples";
            }
        }

        // Power off is measured once, after the mode loop, on a full 512-sample block.
        setPlain (processor, "POWER", 0.0f);
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), 0, 512);
        AllocationCounter counter;
        processor.processBlock (block, midi);
        EXPECT_EQ (counter.count(), 0) << "power off";
    }
}

// No prepareToPlay at all. This includes an 8192-sample block and a 1-sample block, in both modes.
TEST_F (RealtimeTest, blocksBeforePrepareToPlayAllocateNothing)
{
    for (const auto destroy : { 0.0f, 1.0f })
    {
        PluginAudioProcessor processor;
        setPlain (processor, "DESTROY", destroy);
        setPlain (processor, "GAIN_BOTTOM", 10.0f);

        auto signal = makeSignal (2, 8192, 48000.0);
        juce::MidiBuffer midi;

        for (const int length : { 512, 0, 8192, 1 })
        {
            juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), 0, length);
            AllocationCounter counter;
            processor.processBlock (block, midi);
            EXPECT_EQ (counter.count(), 0) << "destroy " << destroy << ", " << length << " samples";
        }
    }
}

// The processor is prepared for 256 samples, and the very first block (257) is already longer, so
// even the first oversize block must not allocate.
TEST_F (RealtimeTest, blocksLongerThanAnnouncedAllocateNothingFromTheFirstOne)
{
    for (const auto destroy : { 0.0f, 1.0f })
    {
        PluginAudioProcessor processor;
        setPlain (processor, "DESTROY", destroy);
        prepare (processor, 48000.0, 256);

        auto signal = makeSignal (2, 4096, 48000.0);
        juce::MidiBuffer midi;

        for (const int length : { 257, 300, 512, 4096, 17, 300, 4096, 1000 })
        {
            juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), 0, length);
            AllocationCounter counter;
            processor.processBlock (block, midi);
            EXPECT_EQ (counter.count(), 0) << "destroy " << destroy << ", " << length << " samples";
        }
    }
}

TEST_F (RealtimeTest, doublePrecisionFiltersAndSilencedSamplesAllocateNothing)
{
    PluginAudioProcessor processor;
    prepare (processor, 48000.0, 512);

    // At 10 Hz, Q 5 and -25 dB single precision falls short at 48 kHz: both filters run in double
    // precision and take over the state.
    auto signal = makeSignal (2, 512, 48000.0);
    // A NaN and an infinity placed in the input, at samples 17 and 400 of different channels.
    signal.setSample (0, 17, std::numeric_limits<float>::quiet_NaN());
    signal.setSample (1, 400, std::numeric_limits<float>::infinity());
    juce::MidiBuffer midi;

    for (const auto frequency : { 405.0f, 10.0f, 405.0f })
    {
        setPlain (processor, "FREQ_BOTTOM", frequency);
        setPlain (processor, "Q_BOTTOM", 5.0f);
        setPlain (processor, "GAIN_BOTTOM", -25.0f);

        for (const int length : { 512, 1, 0, 300 })
        {
            // The copy and the resize allocate before the counter exists. Shrinking with
            // avoidReallocating keeps the copied memory.
            auto block = signal;
            block.setSize (2, length, true, false, true);
            AllocationCounter counter;
            processor.processBlock (block, midi);
            EXPECT_EQ (counter.count(), 0) << frequency << " Hz, " << length << " samples";
        }
    }
}

// The processor is never prepared. Each parameter receives NaN, +inf and -inf through three
// different setter paths, and none of them may allocate.
TEST_F (RealtimeTest, aRefusedParameterValueFromTheRenderThreadAllocatesNothing)
{
    PluginAudioProcessor processor;

    for (auto* parameter : processor.getParameters())
    {
        for (const auto bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity() })
        {
            AllocationCounter counter;
            parameter->setValueNotifyingHost (bad);
            parameter->setValue (bad);
            parameter->sendValueChangedMessageToListeners (bad);
            EXPECT_EQ (counter.count(), 0) << parameter->getName (64) << ", " << bad;
        }
    }
}
