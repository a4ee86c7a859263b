#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The ten parameter IDs: the only names by which the engine, the window, the menu bar and
    the saved state address a parameter. */
namespace ParameterIDs
{
inline constexpr const char* power = "POWER";
inline constexpr const char* gainBottom = "GAIN_BOTTOM";
inline constexpr const char* freqBottom = "FREQ_BOTTOM";
inline constexpr const char* qBottom = "Q_BOTTOM";
inline constexpr const char* distorBottom = "DISTOR_BOTTOM";
inline constexpr const char* gainTop = "GAIN_TOP";
inline constexpr const char* freqTop = "FREQ_TOP";
inline constexpr const char* qTop = "Q_TOP";
inline constexpr const char* distorTop = "DISTOR_TOP";
inline constexpr const char* destroy = "DESTROY";
} // namespace ParameterIDs

/** The parameter's plain value, resolved once so that the render thread never searches for it. */
inline std::atomic<float>& rawParameterValue (juce::AudioProcessorValueTreeState& state, const char* parameterID)
{
    auto* value = state.getRawParameterValue (parameterID);
    jassert (value != nullptr);
    return *value;
}
