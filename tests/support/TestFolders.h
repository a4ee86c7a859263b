#pragma once

#include "kestrowave_platform.h"

#include <juce_core/juce_core.h>

/** A temporary folder that stands in for both special locations the processor builds its
    preset folders from, so no test touches the machine's real folders. */
class TestFolders
{
public:
    TestFolders();
    ~TestFolders();

    juce::File root() const { return base; }
    juce::File machineRoot() const { return base.getChildFile ("machine"); }
    juce::File userRoot() const { return base.getChildFile ("user"); }

    juce::File applicationFolder() const;
    juce::File factoryFolder() const;
    juce::File artistsFolder() const;
    juce::File userPresetFolder() const;

private:
    juce::File base;
    kestrowave::platform::ScopedSpecialLocation machine;
    kestrowave::platform::ScopedSpecialLocation user;
};
