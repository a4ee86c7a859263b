#include "Distortions.h"

#include "BinaryData.h"
#include "ParameterIDs.h"

#include <cmath>

const char* const destroyImpulseResponse = BinaryData::destroy_ir_wav;
const int destroyImpulseResponseSize = BinaryData::destroy_ir_wavSize;

namespace
{
// The shaper's constants, single precision. The divisor is the float with the bit pattern
// 0x3d2e18ac, one step below the float nearest to 0.042504.
constexpr float shaperInputScale = 0.1f;
constexpr float shaperDivisor = 0x1.5c3158p-5f;
constexpr float shaperDriveScale = 16.0f;
constexpr float twoOverPi = 0.63661975f;
constexpr float destroyGain = 2.8f;
} // namespace

Distortions::Distortions (juce::AudioProcessorValueTreeState& state)
    : parameterState (state),
      bottomDrive (rawParameterValue (state, ParameterIDs::distorBottom)),
      topDrive (rawParameterValue (state, ParameterIDs::distorTop))
{
}

std::atomic<float>* Distortions::findDrive (const juce::String& driveParameterID) const
{
    if (driveParameterID == ParameterIDs::distorBottom)
        return &bottomDrive;

    if (driveParameterID == ParameterIDs::distorTop)
        return &topDrive;

    // Any other parameter may drive a path; only the processor's two drives are kept at hand.
    return parameterState.getRawParameterValue (driveParameterID);
}

namespace
{
/** Shapes every sample of every channel, channel after channel. The drive is read anew for each
    sample, so automation lands on the very next sample. */
template <typename Shape>
void shapeEverySample (juce::AudioBuffer<float>& buffer, const std::atomic<float>& drive, Shape shape)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            samples[i] = shape (samples[i], drive.load());
    }
}
} // namespace

void Distortions::processSoftClipEffect (juce::AudioBuffer<float>& buffer, juce::String driveParameterID)
{
    auto* drive = findDrive (driveParameterID);
    if (drive == nullptr)
        return;

    shapeEverySample (buffer, *drive, [] (float x, float d)
    {
        const float k = d + 1.0f;
        const float e = std::exp (-k * x);
        const float s = 1.0f / (e + 1.0f);
        const float y = (s + s) - 1.0f;
        return y / std::log (k);
    });
}

void Distortions::processDestroyEffect (juce::AudioBuffer<float>& buffer, juce::String driveParameterID)
{
    auto* drive = findDrive (driveParameterID);
    if (drive == nullptr)
        return;

    shapeEverySample (buffer, *drive, [] (float x, float d)
    {
        const float t = std::exp ((x * shaperInputScale) / shaperDivisor);
        const float u = (t - 1.0f) * (d * shaperDriveScale);
        return std::atan (u) * twoOverPi * 0.5f;
    });

    convolve (driveParameterID == ParameterIDs::distorBottom ? bottomConvolution : topConvolution, buffer);

    buffer.applyGain (destroyGain);
}

void Distortions::convolve (juce::dsp::Convolution& engine, juce::AudioBuffer<float>& buffer) const
{
    juce::dsp::AudioBlock<float> block (buffer);
    const auto numSamples = block.getNumSamples();
    const auto pieceLength = static_cast<size_t> (partition);

    // The engine's buffers hold one partition; a longer piece would run past their end.
    for (size_t start = 0; start < numSamples; start += pieceLength)
    {
        auto piece = block.getSubBlock (start, juce::jmin (pieceLength, numSamples - start));
        engine.process (juce::dsp::ProcessContextReplacing<float> (piece));
    }
}

int Distortions::partitionFor (int largestBlock)
{
    // JUCE transforms a partition of up to 128 samples in four times its length and a longer one
    // in twice its length, so 64 and 256 waste least. Every call pays for its partition's
    // transforms: up to 64 the partition follows the block, so one-sample blocks do not pay for
    // many tiny ones; from 256 on, 256 serves long blocks in few calls and short ones at little
    // more than 64 would cost them.
    if (largestBlock >= 256)
        return 256;

    constexpr int smallest = 16, largest = 64;
    return juce::jlimit (smallest, largest, juce::nextPowerOfTwo (largestBlock));
}

int Distortions::tailOffset (int engineIndex, int channel, int numChannels)
{
    // Stereo: bottom left, top left, bottom right, top right, a quarter of headSize apart.
    const auto spacing = headSize / (2 * juce::jmax (1, numChannels));
    return ((engineIndex + 2 * channel) * spacing) % headSize;
}

void Distortions::staggerTails (juce::dsp::Convolution& engine, int engineIndex, int numChannels) const
{
    if (numChannels < 1)
        return;

    // Silence leaves the history silent and only moves where each channel's partitions end. The
    // offsets are whole partitions of the first part, which therefore stays in step with the
    // stream. A one-channel block moves the first channel alone.
    const auto lastOffset = tailOffset (engineIndex, numChannels - 1, numChannels);
    const auto firstAlone = (tailOffset (engineIndex, 0, numChannels) - lastOffset + headSize) % headSize;

    juce::AudioBuffer<float> silence (numChannels, lastOffset);
    silence.clear();
    convolve (engine, silence);

    silence.setSize (1, firstAlone);
    silence.clear();
    convolve (engine, silence);
}

void Distortions::prepareEngine (juce::dsp::Convolution& engine, const juce::dsp::ProcessSpec& spec)
{
    // The response is handed over first: prepare() runs the engine's pending loading requests on
    // this thread (waiting for one its loader thread has already begun), builds the engine for
    // the new spec from the response and installs it at once, with no cross-fade. Loaded after
    // prepare(), the response would arrive on the loader thread some blocks later and fade in.
    // The response comes resampled for the rate and scaled already: handed over at the rate the
    // engine runs at, the engine uses its samples as they are.
    engine.loadImpulseResponse (juce::AudioBuffer<float> (response.atRate (spec.sampleRate)),
                                spec.sampleRate,
                                juce::dsp::Convolution::Stereo::yes,
                                juce::dsp::Convolution::Trim::no,
                                juce::dsp::Convolution::Normalise::no);

    partition = partitionFor (static_cast<int> (spec.maximumBlockSize));
    engine.prepare ({ spec.sampleRate, static_cast<juce::uint32> (partition), spec.numChannels });
    staggerTails (engine, &engine == &bottomConvolution ? 0 : 1, static_cast<int> (spec.numChannels));
}
