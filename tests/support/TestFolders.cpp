/*
 * Gives each instance a fresh temp folder, with "machine" and "user" subfolders tied to the
 * machine and user special locations while it lives; the getters build preset paths under them.
 */
#include "TestFolders.h"

namespace
{
juce::File makeBase()
{
    // A new Uuid per call keeps separate instances and runs out of each other's folders.
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("marlune-tests")
                      .getChildFile ("case-" + juce::Uuid().toString());
    folder.createDirectory();
    return folder;
}
} // namespace

// base is declared before machine and user, so it is built before they take its child folders.
TestFolders::TestFolders()
    : base (makeBase()),
      machine (juce::File::commonApplicationDataDirectory, base.getChildFile ("machine")),
      user (juce::File::userApplicationDataDirectory, base.getChildFile ("user"))
{
}

TestFolders::~TestFolders()
{
    // Runs before machine and user are destroyed, because members are destroyed after the
    // destructor body.
    base.deleteRecursively();
}

juce::File TestFolders::applicationFolder() const
{
    return machineRoot().getChildFile ("Application Support/Kestro-Wave/Marlune");
}

juce::File TestFolders::factoryFolder() const { return applicationFolder().getChildFile ("Presets/Factory"); }
juce::File TestFolders::artistsFolder() const { return applicationFolder().getChildFile ("Presets/Artists"); }

juce::File TestFolders::userPresetFolder() const
{
    return userRoot().getChildFile ("Audio/Presets/Kestro-Wave/Marlune/User");
}
