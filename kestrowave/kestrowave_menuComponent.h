#pragma once

#include "kestrowave_fileAccess.h"
#include "kestrowave_label.h"
#include "kestrowave_menu.h"
#include "kestrowave_updateNotice.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

/** The information window: the information picture at 0.4 of its size with the version drawn
    over it, under a native title bar with minimise and close buttons. */
class InfoWindow : public juce::DocumentWindow
{
public:
    explicit InfoWindow (const juce::String& name);
    ~InfoWindow() override;

    void paintOverChildren (juce::Graphics& g) override;
    void closeButtonPressed() override;

    std::function<void()> windowCloseButtonPressed = [] {};
    juce::Point<int> versionTextPosition;
    juce::ImageComponent imageComponent;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InfoWindow)
};

namespace kestrowave
{
/** The menu bar across the top of the window: strip artwork, thirteen image buttons and the
    preset label in the middle, over the processor's preset model. */
class MenuComponent : public juce::Component,
                      public juce::Button::Listener,
                      public kestrowave::Label::Listener,
                      public juce::Timer
{
public:
    /** Indexes of the image buttons, in the order createButtons makes them. */
    enum ButtonIndex : int
    {
        powerButton = 0,
        homeButton = 1,
        infoButton = 2,
        manualsButton = 3,
        loadButton = 4,
        presetsButton = 5,
        previousButton = 6,
        nextButton = 7,
        saveButton = 8,
        deleteButton = 9,
        aButton = 10,
        copyButton = 11,
        bButton = 12,
        numButtons = 13
    };

    explicit MenuComponent (kestrowave::Menu& menu);
    ~MenuComponent() override;

    void resized() override;
    void buttonClicked (juce::Button* button) override;
    void labelNameChange (int index, juce::String name) override;
    void timerCallback() override;

    /** Refreshes the label from the current preset when asked to, and always rebuilds the popup. */
    void loadMenu (bool updateLabel);
    /** Adds one folder node as a submenu: its sub-folders first, nested, then its numbered presets. */
    void addMenuItems (juce::PopupMenu& parent, juce::ValueTree folder);
    /** What opening the popup does before it shows: a fresh scan when the folders changed (the
        label then follows the current preset's new place), and a new popup menu. */
    void preparePresetMenu();
    void showInfoWindow();
    void createButtons();

    std::unique_ptr<juce::ImageComponent> menuStrip;
    std::vector<std::unique_ptr<juce::ImageButton>> buttons;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> powerAttachment;
    std::unique_ptr<juce::PopupMenu> presetMenu;
    kestrowave::LabelLookAndFeel labelLookAndFeel;
    std::unique_ptr<kestrowave::Label> presetLabel;
    std::unique_ptr<juce::FileChooser> fileChooser;
    std::unique_ptr<InfoWindow> infoWindow;
    kestrowave::Menu& menu;
    std::unique_ptr<kestrowave::UpdateNotice> updateNotice; // goes first: its request ends with the bar

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MenuComponent)

    // Commands of the buttons, the label and the timer.
    void launchPresetFileChooser (const juce::String& title,
                                  const juce::File& startFolder,
                                  int chooserFlags,
                                  void (MenuComponent::*onChosen) (const juce::File&));
    void loadChosenFile (const juce::File& file);
    void saveChosenFile (const juce::File& file);
    /** Saves under the chosen file's name; confirmedTarget is a file the user agreed to replace. */
    void saveAs (const juce::File& chosen, const juce::File& confirmedTarget);

    /** What a save under a name would do: the node it makes (pending), whether that node goes
        into the tree, into which folder node and in place of which entry, and the file written. */
    struct SavePlan
    {
        juce::ValueTree pending;
        bool addsNode = false;
        juce::ValueTree folder, replaced;
        juce::File target;
    };

    SavePlan planSave (const juce::String& name);
    /** The file the save panel proposes: the name typed into the label, else the current
        preset's, where a save under that name writes; without a name, the folder alone. */
    juce::File proposedSaveFile();
    /** Puts the target's path into the state and takes the state's bytes; if the write then
        fails, the path goes back to what it was. */
    bool writeStateNamingItself (const juce::File& target, juce::MemoryBlock& bytes);
    /** The User folder node the current preset (or folder) stands in, or would if the folders
        still held it; an invalid tree when it stands in another category, or nothing is current. */
    juce::ValueTree userFolderOfCurrentPreset();
    /** Where a save puts a new preset: the folder node and its folder on disk. */
    juce::ValueTree folderNodeOfNewPresets();
    juce::File folderOfNewPresets();
    void askToDeleteCurrentPreset();
    void deletePreset (int result,
                       juce::ValueTree node,
                       const juce::File& file,
                       const std::optional<fileaccess::OpenFolder::Identity>& identity);
    void showPresetMenu();
    void stepToSibling (int step);
    void switchToSlot (int slot);
    void copyStateToBothSlots();
};
} // namespace kestrowave
