#pragma once

#include "kestrowave_fileAccess.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace kestrowave
{
class Menu;

/** Processor base of the preset library: a plug-in's processor derives from it to own a
    preset model and to tell the library where its presets live. */
class MenuAudioProcessor : public virtual juce::AudioProcessor
{
public:
    MenuAudioProcessor (juce::String defaultPresetNameToUse,
                        juce::String productCodeToUse,
                        juce::AudioProcessorValueTreeState* processorStateToUse);

    virtual juce::AudioProcessorValueTreeState& getProcessorState() = 0;
    virtual juce::File getApplicationDirectory();
    virtual juce::File getUserPresetDirectory();
    ~MenuAudioProcessor() override;

    std::unique_ptr<Menu> menu;
    juce::String defaultPresetName;
    juce::String productCode;
    juce::AudioProcessorValueTreeState* processorState = nullptr;

    /** Taken by the host's state calls and by the preset model while it writes the parameter
        state's tree, which a host may save or replace on its own thread. JUCE keeps the parameter
        state's own lock to itself. Never taken on the render thread. */
    juce::CriticalSection stateLock;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MenuAudioProcessor)
};

/** The preset model: one per processor, owned by its MenuAudioProcessor base. It holds the
    preset tree scanned from the three category folders, the current and pending preset, the
    two A/B state slots and the flag through which every state restore reaches the menu bar. */
class Menu
{
public:
    enum DirectoryType : int
    {
        applicationFolder = 0,
        factoryFolder = 1,
        artistsFolder = 2,
        userFolder = 3
    };

    enum Category : int
    {
        factory = 0,
        artists = 1,
        user = 2
    };

    Menu (juce::String productCode,
          juce::String defaultPresetName,
          juce::AudioProcessor* processor,
          juce::File applicationDirectory,
          juce::File userPresetDirectory,
          juce::AudioProcessorValueTreeState* processorState);

    /** The folder of that kind, created (with its parents) when nothing exists at its path. */
    juce::File getDirectory (DirectoryType type);

    //==============================================================================
    /** Rebuilds presetTree from the three category folders and rewrites "files.xml". */
    void loadPresets();
    void savePresets();
    juce::ValueTree getCurrentDirectoriesValueTree();
    juce::ValueTree getFileTreeFromDirectory (const juce::File& directory);
    juce::ValueTree getCategoryTree (Category category);
    juce::ValueTree getDefaultTree();

    /** Scans again when the folders changed since the last scan; when the entries changed, the
        tree takes the new scan, "files.xml" is rewritten and the current preset is found again by
        its file. Telling costs a look at each folder the last scan listed, none of which is read
        again. True when the tree changed. */
    bool followPresetFolders();
    /** Whether an entry came, went or was renamed in a folder the last scan listed, or the scan
        came too close after a change for the folders' times to tell one that followed it. */
    bool presetFoldersChanged() const;
    /** The node that stands for this file or folder in the tree, found by the names on its way
        down from its category folder; an invalid tree where there is none. */
    juce::ValueTree findNodeOfFile (const juce::File& file);

    /** Where a node stands among the entries of a folder node: a node of the tree at its index;
        a preset the folders no longer hold (outside the tree, with a "path") where its name would
        sort among the entries of the folder node of its folder, listed false. */
    struct Place
    {
        juce::ValueTree folder;
        int index = -1;
        bool listed = false;
    };

    Place getPlace (const juce::ValueTree& node);

    //==============================================================================
    /** The file of a node, always derived from its place in the tree; "path" only recognises nodes.
        A folder node stands for its folder. Outside the tree only a full "path" of the node's own
        names a file: that of a pending name, or of a preset the folders no longer hold. */
    juce::File getPresetFile (juce::ValueTree node);
    Category getCategoryOfValueTree (juce::ValueTree node);
    void loadPreset (const juce::ValueTree& node);
    void loadPresetFile (const juce::File& file);
    void loadDefaultPreset();
    void changeName (const juce::String& name);
    static juce::ValueTree findChildWithPath (juce::ValueTree& tree, const juce::String& path);

    //==============================================================================
    juce::String productCode;
    juce::AudioProcessor* processor = nullptr;
    int activeStateSlot = 0;
    juce::MemoryBlock stateSlotA;
    juce::MemoryBlock stateSlotB;
    juce::File applicationDirectory;
    juce::File userPresetDirectory;
    juce::ValueTree presetTree;
    juce::ValueTree currentPreset;
    juce::ValueTree pendingPreset;
    juce::String defaultPresetName;
    juce::Point<int> versionTextPosition;
    juce::String powerParameterID;
    juce::AudioProcessorValueTreeState* processorState = nullptr;
    std::atomic<bool> stateRestored { false };

private:
    /** Each folder a scan listed, or tried to, with its stamp then (nothing: no folder there). */
    using ListedFolders = std::vector<std::pair<juce::File, std::optional<fileaccess::OpenFolder::Stamp>>>;

    juce::ValueTree scanCategories (ListedFolders* listed);
    /** A fresh tree of the three category folders, the default preset first; the folders it
        listed are what presetFoldersChanged looks at from now on. */
    juce::ValueTree scanFolders();

    ListedFolders listedFolders;
    bool lastScanTooRecent = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Menu)
};
} // namespace kestrowave

/** Sort order of a folder's entries, folders and presets mixed: by "name" with spaces removed,
    in JUCE's natural order, case ignored. */
class comparator
{
public:
    int compareElements (const juce::ValueTree& first, const juce::ValueTree& second) const;
};
