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

    auto& engine = driveParameterID == ParameterIDs::distorBottom ? bottomConvolution : topConvolution;
    juce::dsp::AudioBlock<float> block (buffer);
    engine.process (juce::dsp::ProcessContextReplacing<float> (block));

    buffer.applyGain (destroyGain);
}

void Distortions::prepareEngine (juce::dsp::Convolution& engine, const juce::dsp::ProcessSpec& spec)
{
    engine.prepare (spec);
    engine.loadImpulseResponse (destroyImpulseResponse,
                                static_cast<size_t> (destroyImpulseResponseSize),
                                juce::dsp::Convolution::Stereo::yes,
                                juce::dsp::Convolution::Trim::yes,
                                0,
                                juce::dsp::Convolution::Normalise::yes);
}
