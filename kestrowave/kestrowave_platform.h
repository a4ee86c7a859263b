#pragma once

#include <juce_core/juce_core.h>

namespace kestrowave::platform
{
/** The special folders the preset library builds its paths from. Production code always gets
    juce::File::getSpecialLocation; a test can move a location into a temporary folder. */
juce::File getSpecialLocation (juce::File::SpecialLocationType type);

/** Points one special location at another folder while it lives (tests only). */
class ScopedSpecialLocation
{
public:
    ScopedSpecialLocation (juce::File::SpecialLocationType type, const juce::File& replacement);
    ~ScopedSpecialLocation();

    ScopedSpecialLocation (const ScopedSpecialLocation&) = delete;
    ScopedSpecialLocation& operator= (const ScopedSpecialLocation&) = delete;

private:
    juce::File::SpecialLocationType type;
    juce::File previous;
};
} // namespace kestrowave::platform
