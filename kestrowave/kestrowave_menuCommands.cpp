#include "kestrowave_menuComponent.h"

#include "kestrowave_desktop.h"

namespace
{
const juce::Identifier pathProperty { "path" };
const juce::Identifier nameProperty { "name" };
const char* const placeholderName = "Unnamed.preset";

// The host is a build setting; the manuals live under a fixed path on it.
const char* const homePage = MARLUNE_WEB_HOST;
const char* const manualsPath = "/pages/plug-in-manuals";

/** Writes the bytes beside the target first, so a write that fails half-way (a full disk, a
    size limit) never replaces a good preset with a broken one. */
void writeThroughHiddenTemporaryFile (const juce::File& target, const juce::MemoryBlock& bytes)
{
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    bool complete = false;

    {
        juce::FileOutputStream stream (temporary.getFile(), 8192);

        if (stream.openedOk())
        {
            complete = stream.write (bytes.getData(), bytes.getSize());
            stream.flush();
            complete = complete && stream.getStatus().wasOk();
        }
    }

    // A short write need not set the stream's status; the file's size tells.
    if (complete && temporary.getFile().getSize() == static_cast<juce::int64> (bytes.getSize()))
        temporary.overwriteTargetFileWithTemporary();

    temporary.deleteTemporaryFile();
}
} // namespace

namespace kestrowave
{
void MenuComponent::buttonClicked (juce::Button* button)
{
    const auto is = [this, button] (ButtonIndex index)
    {
        return static_cast<size_t> (index) < buttons.size() && buttons[static_cast<size_t> (index)].get() == button;
    };

    if (is (homeButton))
        desktop::openInBrowser (juce::URL (homePage));
    else if (is (infoButton))
        showInfoWindow();
    else if (is (manualsButton))
        desktop::openInBrowser (juce::URL (juce::String (homePage) + manualsPath));
    else if (is (loadButton))
        launchPresetFileChooser ("Load preset file",
                                 juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                 &MenuComponent::loadChosenFile);
    else if (is (presetsButton))
        showPresetMenu();
    else if (is (previousButton))
        stepToSibling (-1);
    else if (is (nextButton))
        stepToSibling (1);
    else if (is (saveButton))
        // canSelectFiles is what JUCE's own browser needs to list the presets a user may overwrite.
        launchPresetFileChooser ("Save preset file",
                                 juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                     | juce::FileBrowserComponent::warnAboutOverwriting,
                                 &MenuComponent::saveChosenFile);
    else if (is (deleteButton))
        askToDeleteCurrentPreset();
    else if (is (aButton))
        switchToSlot (0);
    else if (is (copyButton))
        copyStateToBothSlots();
    else if (is (bButton))
        switchToSlot (1);
}

void MenuComponent::labelNameChange (int, juce::String name)
{
    menu.changeName (name);
}

void MenuComponent::timerCallback()
{
    // Cleared before the read, so a restore that lands while this tick runs is shown by the next.
    if (! menu.stateRestored.exchange (false))
        return;

    auto* owner = dynamic_cast<MenuAudioProcessor*> (menu.processor);

    if (owner == nullptr)
        return;

    // A host may replace the state on its own thread; copyState reads under the same lock.
    // Only a text can name a preset; other values from a foreign state are not turned into one.
    const auto stored = owner->getProcessorState().copyState()[pathProperty];
    const auto path = stored.isString() ? stored.toString() : juce::String();

    if (const auto node = Menu::findChildWithPath (menu.presetTree, path); node.isValid())
    {
        menu.currentPreset = node;
        loadMenu (true);
    }
}

//==============================================================================
void MenuComponent::launchPresetFileChooser (const juce::String& title,
                                             int chooserFlags,
                                             void (MenuComponent::*onChosen) (const juce::File&))
{
    fileChooser = std::make_unique<juce::FileChooser> (title, menu.getDirectory (Menu::userFolder), "*.preset", true, false, nullptr);

    // The chooser dies with this bar and takes its pending answer along; the safe pointer makes
    // sure no answer ever reaches a bar that has gone.
    desktop::launchFileChooser (*fileChooser, chooserFlags, [bar = SafePointer<MenuComponent> (this), onChosen] (const juce::File& file)
    {
        if (bar != nullptr)
            (bar.getComponent()->*onChosen) (file);
    });
}

void MenuComponent::loadChosenFile (const juce::File& file)
{
    // No refresh here: the load raises stateRestored and the timer shows the preset, if listed.
    if (file.exists())
        menu.loadPresetFile (file);
}

void MenuComponent::saveChosenFile (const juce::File& result)
{
    if (result == juce::File())
        return;

    // Only the chosen name counts: the preset goes into the current preset's folder.
    menu.changeName (result.getFileNameWithoutExtension());
    auto pending = menu.pendingPreset;

    if (pending[pathProperty].toString() != menu.currentPreset[pathProperty].toString())
    {
        const auto userRoot = menu.getCategoryTree (Menu::user);
        juce::ValueTree folder;

        if (menu.currentPreset.isAChildOf (userRoot))
        {
            folder = menu.currentPreset.getParent();

            if (const auto sameFile = folder.getChildWithProperty (pathProperty, pending[pathProperty]); sameFile.isValid())
                folder.removeChild (sameFile, nullptr);
            else if (menu.currentPreset[nameProperty].toString() == placeholderName)
                folder.removeChild (menu.currentPreset, nullptr);
        }
        else
        {
            folder = userRoot;
        }

        if (folder.isValid())
        {
            folder.appendChild (pending, nullptr);
            comparator order;
            folder.sort (order, nullptr, false);
        }

        menu.currentPreset = pending;
        menu.pendingPreset = {};
    }

    const auto target = menu.getPresetFile (menu.currentPreset);

    if (! target.existsAsFile())
        target.create();

    auto& slot = menu.activeStateSlot == 0 ? menu.stateSlotA : menu.stateSlotB;
    slot.reset();

    if (menu.processor != nullptr)
        menu.processor->getStateInformation (slot);

    if (slot.isEmpty())
        target.deleteFile();
    else
        writeThroughHiddenTemporaryFile (target, slot);

    loadMenu (true);
}

void MenuComponent::askToDeleteCurrentPreset()
{
    if (menu.getCategoryOfValueTree (menu.currentPreset) != Menu::user)
        return;

    // The box may outlive this bar; an answer given after the bar has gone changes nothing.
    desktop::showYesNoBox ("Delete preset",
                           "Are you sure you want to delete the current preset?",
                           juce::ModalCallbackFunction::create ([bar = SafePointer<MenuComponent> (this)] (int result)
                           {
                               if (bar != nullptr)
                                   bar->deleteCurrentPreset (result);
                           }));
}

void MenuComponent::deleteCurrentPreset (int result)
{
    if (result == 0)
        return;

    if (menu.currentPreset.isAChildOf (menu.getCategoryTree (Menu::user)))
    {
        if (const auto file = menu.getPresetFile (menu.currentPreset); file.existsAsFile())
            file.deleteFile();

        if (auto parent = menu.currentPreset.getParent(); parent.isValid())
            parent.removeChild (menu.currentPreset, nullptr);

        menu.loadPresets();
        menu.loadDefaultPreset();
    }

    loadMenu (true);
}

//==============================================================================
void MenuComponent::showPresetMenu()
{
    loadMenu (false);

    presetMenu->showMenuAsync (juce::PopupMenu::Options()
                                   .withTargetComponent (presetLabel.get())
                                   .withItemThatMustBeVisible (0)
                                   .withMinimumWidth (presetLabel->getWidth())
                                   .withStandardItemHeight (50));
}

void MenuComponent::stepToSibling (int step)
{
    const auto parent = menu.currentPreset.getParent();

    // No wrap-around: past either end there is no sibling.
    if (const auto index = parent.indexOf (menu.currentPreset); index >= 0)
        if (const auto sibling = parent.getChild (index + step); sibling.isValid())
            menu.loadPreset (sibling);

    loadMenu (true);
}

//==============================================================================
void MenuComponent::switchToSlot (int slot)
{
    auto& clicked = *buttons[slot == 0 ? aButton : bButton];
    auto& other = *buttons[slot == 0 ? bButton : aButton];

    // The click has already flipped the button; the active slot's button stays on.
    if (! clicked.getToggleState())
    {
        clicked.setToggleState (true, juce::dontSendNotification);
        return;
    }

    other.setToggleState (false, juce::dontSendNotification);

    if (menu.activeStateSlot == slot)
        return;

    auto& leaving = slot == 0 ? menu.stateSlotB : menu.stateSlotA;
    const auto& entering = slot == 0 ? menu.stateSlotA : menu.stateSlotB;

    leaving.reset();

    if (menu.processor != nullptr)
    {
        menu.processor->getStateInformation (leaving);
        menu.processor->setStateInformation (entering.getData(), static_cast<int> (entering.getSize()));
    }

    menu.activeStateSlot = slot;
}

void MenuComponent::copyStateToBothSlots()
{
    menu.stateSlotA.reset();
    menu.stateSlotB.reset();

    if (menu.processor != nullptr)
    {
        menu.processor->getStateInformation (menu.stateSlotA);
        menu.processor->getStateInformation (menu.stateSlotB);
    }

    // The click arrives through the message loop and switches to the other, identical slot.
    buttons[buttons[aButton]->getToggleState() ? bButton : aButton]->triggerClick();
}
} // namespace kestrowave
