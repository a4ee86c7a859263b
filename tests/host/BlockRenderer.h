#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

/** Drives any juce::AudioProcessor (a hosted bundle or the processor itself) through the same
    block sequence, so that two of them can be compared sample for sample.

    The convolution engines of destroy mode switch to their impulse response on a background
    thread some blocks after prepareToPlay; until then, and while the switch cross-fades, the
    output depends on timing. settleConvolution() waits for the switch by processing, and
    flushToSilence() then brings every filter and convolution history back to exact zero, so
    that whatever follows no longer depends on how many blocks it took. */
class BlockRenderer
{
public:
    BlockRenderer (juce::AudioProcessor& processorToDrive, int channels, int samplesPerBlock)
        : processor (processorToDrive), numChannels (channels), blockSize (samplesPerBlock),
          block (channels, samplesPerBlock)
    {
    }

    struct Settling
    {
        bool heardImpulseResponse = false;
        int blocksProcessed = 0;
        juce::String failure; // empty when the state settled
    };

    /** Switches destroy mode on and probes it with an impulse until the response rings on past
        its first samples and has stayed the same for several probes. A processor whose destroy
        mode never rings (no convolution yet) settles once the wait for a response runs out. */
    Settling settleConvolution()
    {
        Settling result;
        auto* destroy = findParameterNamed ("Destroy");

        if (destroy == nullptr)
        {
            result.failure = "no parameter named Destroy";
            return result;
        }

        destroy->setValueNotifyingHost (1.0f);
        std::vector<float> previousResponse;
        int identicalProbes = 0;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        double firstRingingProbe = -1.0;

        for (;;)
        {
            std::vector<float> response;
            const auto blocks = probeWithImpulse (response);
            const auto now = juce::Time::getMillisecondCounterHiRes();

            if (blocks < 0)
            {
                result.failure = "the impulse response never died away to exact silence";
                return result;
            }

            result.blocksProcessed += blocks;
            const auto rings = ringsPastFirstSamples (response);

            if (rings && firstRingingProbe < 0.0)
                firstRingingProbe = now;

            identicalProbes = isBitIdentical (response, previousResponse) ? identicalProbes + 1 : 0;
            previousResponse = std::move (response);

            if (rings && identicalProbes >= probesThatMustAgree && now - firstRingingProbe >= stableMilliseconds)
            {
                result.heardImpulseResponse = true;
                return result;
            }

            if (! rings && firstRingingProbe < 0.0 && now - start > responseWaitMilliseconds)
                return result;

            if (now - start > settleLimitMilliseconds)
            {
                result.failure = "the destroy-mode response kept changing";
                return result;
            }

            std::this_thread::yield();
        }
    }

    /** Processes silent blocks until several in a row leave exactly zero; returns the number of
        blocks, or -1 when the output never fell silent. */
    int flushToSilence()
    {
        return processSilenceUntilQuiet (nullptr);
    }

    /** Renders interleaved input in blocks of the prepared size, or of the given lengths taken
        in turn (each at least 1); the last block may be shorter. */
    std::vector<float> render (const std::vector<float>& interleavedInput, const std::vector<int>& lengths = {})
    {
        const auto numFrames = static_cast<int> (interleavedInput.size()) / numChannels;
        std::vector<float> output (interleavedInput.size());

        for (int first = 0, index = 0; first < numFrames; first += block.getNumSamples(), ++index)
        {
            const auto wanted = lengths.empty() ? blockSize : juce::jmax (1, lengths[static_cast<size_t> (index) % lengths.size()]);
            const auto length = juce::jmin (wanted, numFrames - first);
            block.setSize (numChannels, length, false, false, true);

            for (int channel = 0; channel < numChannels; ++channel)
                for (int i = 0; i < length; ++i)
                    block.setSample (channel, i, interleavedInput[static_cast<size_t> ((first + i) * numChannels + channel)]);

            processor.processBlock (block, midi);

            for (int channel = 0; channel < numChannels; ++channel)
                for (int i = 0; i < length; ++i)
                    output[static_cast<size_t> ((first + i) * numChannels + channel)] = block.getSample (channel, i);
        }

        return output;
    }

private:
    static constexpr float impulseLevel = 0.5f;
    static constexpr int quietBlocksInARow = 8;
    static constexpr int silentBlockLimit = 4000;       // about 43 s at 48 kHz: far beyond any tail
    static constexpr int probePeriod = 8192;            // a multiple of any partition an engine uses
    static constexpr int ringingFromSample = 16;        // a bare impulse never reaches this far
    static constexpr float ringingLevel = 1.0e-3f;      // relative to the peak; FFT noise is ~1e-7
    static constexpr int probesThatMustAgree = 3;
    static constexpr double stableMilliseconds = 100.0; // both engines load at once, within milliseconds
    static constexpr double responseWaitMilliseconds = 5000.0;
    static constexpr double settleLimitMilliseconds = 60000.0;

    // Formats list parameters in orders of their own (LV2 by URI), but every one keeps the names.
    juce::AudioProcessorParameter* findParameterNamed (const juce::String& name) const
    {
        for (auto* parameter : processor.getParameters())
            if (parameter->getName (64) == name)
                return parameter;

        return nullptr;
    }

    int probeWithImpulse (std::vector<float>& response)
    {
        block.setSize (numChannels, blockSize, false, false, true);
        block.clear();

        for (int channel = 0; channel < numChannels; ++channel)
            block.setSample (channel, 0, impulseLevel);

        processor.processBlock (block, midi);
        append (response);

        const auto silentBlocks = processSilenceUntilQuiet (&response);

        if (silentBlocks < 0)
            return -1;

        // A probe spans whole stretches of probePeriod samples where the block divides it, so
        // that every probe starts at the same place in a convolution's partitions and rounds
        // alike: the probes of a settled engine then agree to the bit.
        auto blocks = silentBlocks + 1;

        while ((static_cast<juce::int64> (blocks) * blockSize) % probePeriod != 0 && blocks < silentBlockLimit)
        {
            block.setSize (numChannels, blockSize, false, false, true);
            block.clear();
            processor.processBlock (block, midi);
            append (response);
            ++blocks;
        }

        return blocks;
    }

    int processSilenceUntilQuiet (std::vector<float>* response)
    {
        int quiet = 0;

        for (int blocks = 1; blocks <= silentBlockLimit; ++blocks)
        {
            block.setSize (numChannels, blockSize, false, false, true);
            block.clear();
            processor.processBlock (block, midi);

            if (response != nullptr)
                append (*response);

            quiet = isExactlySilent() ? quiet + 1 : 0;

            if (quiet == quietBlocksInARow)
                return blocks;
        }

        return -1;
    }

    bool isExactlySilent() const
    {
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            for (int i = 0; i < block.getNumSamples(); ++i)
                if (block.getSample (channel, i) != 0.0f)
                    return false;

        return true;
    }

    void append (std::vector<float>& response) const
    {
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            response.insert (response.end(), block.getReadPointer (channel), block.getReadPointer (channel) + block.getNumSamples());
    }

    static bool isBitIdentical (const std::vector<float>& a, const std::vector<float>& b)
    {
        return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
    }

    bool ringsPastFirstSamples (const std::vector<float>& response) const
    {
        float peak = 0.0f, late = 0.0f;

        // The first block holds the impulse, channel after channel.
        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto magnitude = std::abs (response[static_cast<size_t> (channel * blockSize + i)]);
                peak = juce::jmax (peak, magnitude);

                if (i >= ringingFromSample)
                    late = juce::jmax (late, magnitude);
            }

        for (size_t i = static_cast<size_t> (numChannels * blockSize); i < response.size(); ++i)
            late = juce::jmax (late, std::abs (response[i]));

        return peak > 0.0f && late > ringingLevel * peak;
    }

    juce::AudioProcessor& processor;
    const int numChannels;
    const int blockSize;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
};
