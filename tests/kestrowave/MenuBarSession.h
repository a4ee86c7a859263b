#pragma once

#include "PresetFixture.h"
#include "TestFolders.h"
#include "kestrowave_desktop.h"
#include "kestrowave_menuComponent.h"

#include "PluginProcessor.h"

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

/** Helpers for driving the menu bar the way a user does: its buttons, the message loop, and
    preset files told apart by the bottom gain they set. */
namespace menubarsession
{
/** Real state bytes: a parameter tree that sets the bottom gain and, when given, a "path". */
juce::MemoryBlock presetBytes (float gainBottom, const juce::var& path = {});

/** The bottom gain the state bytes set, or NaN when they hold no such value. */
float gainIn (const juce::MemoryBlock& bytes);

void writePreset (const juce::File& file, float gainBottom);

/** Every file below root (relative path) with the bottom gain its bytes set, as text. */
std::map<juce::String, juce::String> filesBelow (const juce::File& root);

/** Runs the message loop until what has been posted, and what that posts in turn, has run. */
void settle();

/** Runs the message loop until the condition holds, within a bounded number of rounds. */
bool runLoopUntil (const std::function<bool()>& condition);

/** The files of layOutLibrary with the bottom gain each sets. */
std::vector<std::pair<juce::File, float>> libraryPresets (const TestFolders& folders);

/** A library of presets in all three categories; each file's bottom gain names it:
    Factory: Default -12, Bass/Deep -5, Bass/Sub -4, Lead 3, soft 5; Artists: Ambient 8;
    User: Mine 11, Pads/Bass 16, Pads/lower 15, Pads/Warm 14, quiet 19, Zed 17. */
void layOutLibrary (const TestFolders& folders);

/** A processor over its own folders and, when open, a menu bar over its preset model. The
    browser is always replaced by a recorder; unless the real desktop is asked for, so are the
    file panels and yes/no boxes, whose answers the test then gives. */
class Session
{
public:
    enum class Desktop { recorded, real };

    explicit Session (const std::function<void (const TestFolders&)>& layOut = layOutLibrary,
                      bool openBar = true,
                      Desktop desktop = Desktop::recorded);
    ~Session();

    kestrowave::Menu& menu() { return *processor->menu; }
    juce::ValueTree node (kestrowave::Menu::Category category, const juce::String& relativePath);

    /** Opens a menu bar and lets its first tick run. */
    void openBar();
    void closeBar();

    /** Clicks a button as a user does: the click arrives through the message loop. */
    void click (kestrowave::MenuComponent::ButtonIndex index);
    /** Turns a knob: sets a parameter's plain value as its attachment would. */
    void turn (const char* parameterID, float plainValue);
    float heard (const char* parameterID = "GAIN_BOTTOM");

    struct Panel
    {
        int flags = 0;
        std::function<void (const juce::File&)> answer;
    };

    /** A yes/no box, or a warning box, which has no callback. */
    struct Box
    {
        juce::String title, message;
        std::unique_ptr<juce::ModalComponentManager::Callback> callback;
    };

    TestFolders folders;
    std::vector<juce::String> pagesOpened;
    std::vector<Panel> panels;
    std::vector<Box> boxes;

private:
    kestrowave::desktop::ScopedStandIns standIns;

public:
    std::unique_ptr<PluginAudioProcessor> processor;
    std::unique_ptr<kestrowave::MenuComponent> bar;
};
} // namespace menubarsession
