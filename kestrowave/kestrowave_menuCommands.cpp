#include "kestrowave_menuComponent.h"

#include "kestrowave_desktop.h"
#include "kestrowave_fileAccess.h"

namespace
{
const juce::Identifier pathProperty { "path" };
const juce::Identifier nameProperty { "name" };
const juce::Identifier presetType { "preset" };
const juce::Identifier folderType { "presets" };
const char* const placeholderName = "Unnamed.preset";

// The host is a build setting; the manuals live under a fixed path on it.
const char* const homePage = MARLUNE_WEB_HOST;
const char* const manualsPath = "/pages/plug-in-manuals";

/** The name a save gives its preset: the chosen file's name without a trailing ".preset" in any
    letter case, and nothing else removed, so "Pad v1.2" stays "Pad v1.2". */
juce::String presetNameOf (const juce::File& chosen)
{
    const auto fileName = chosen.getFileName();
    return fileName.endsWithIgnoreCase (".preset") ? fileName.dropLastCharacters (7) : fileName;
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
                                 menu.getDirectory (Menu::userFolder),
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
                                 proposedSaveFile(),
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
    auto node = Menu::findChildWithPath (menu.presetTree, path);

    // A preset saved since the last scan, here or by another instance, is listed by a fresh one.
    if (! node.isValid() && path.isNotEmpty() && menu.followPresetFolders())
        node = Menu::findChildWithPath (menu.presetTree, path);

    if (node.isValid())
    {
        menu.currentPreset = node;
        loadMenu (true);
    }
}

//==============================================================================
void MenuComponent::launchPresetFileChooser (const juce::String& title,
                                             const juce::File& startFolder,
                                             int chooserFlags,
                                             void (MenuComponent::*onChosen) (const juce::File&))
{
    fileChooser = std::make_unique<juce::FileChooser> (title, startFolder, "*.preset", true, false, nullptr);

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

juce::ValueTree MenuComponent::userFolderOfCurrentPreset()
{
    const auto userRoot = menu.getCategoryTree (Menu::user);
    const auto folder = menu.getPlace (menu.currentPreset).folder;

    return userRoot.isValid() && (folder == userRoot || folder.isAChildOf (userRoot)) ? folder : juce::ValueTree();
}

juce::ValueTree MenuComponent::folderNodeOfNewPresets()
{
    // Beside the current user preset, even one the folders no longer hold; under the User root
    // for any other.
    const auto folder = userFolderOfCurrentPreset();
    return folder.isValid() ? folder : menu.getCategoryTree (Menu::user);
}

juce::File MenuComponent::folderOfNewPresets()
{
    // A sibling's file lies in the folder of the current preset's own.
    return userFolderOfCurrentPreset().isValid() ? menu.getPresetFile (menu.currentPreset).getParentDirectory()
                                                 : menu.getDirectory (Menu::userFolder);
}

void MenuComponent::saveChosenFile (const juce::File& result)
{
    saveAs (result, {});
}

MenuComponent::SavePlan MenuComponent::planSave (const juce::String& name)
{
    SavePlan plan;

    // Only the name counts: the preset goes into the current preset's folder.
    const auto pendingBefore = menu.pendingPreset;
    menu.changeName (name);
    plan.pending = menu.pendingPreset;
    menu.pendingPreset = pendingBefore;

    plan.addsNode = plan.pending[pathProperty].toString() != menu.currentPreset[pathProperty].toString();

    if (! plan.addsNode)
    {
        plan.target = menu.getPresetFile (menu.currentPreset);
        return plan;
    }

    plan.folder = folderNodeOfNewPresets();

    // Beside a current user preset, the entry with the same path, or else the placeholder, gives
    // way to the new node.
    if (userFolderOfCurrentPreset().isValid())
    {
        plan.replaced = plan.folder.getChildWithProperty (pathProperty, plan.pending[pathProperty]);

        if (! plan.replaced.isValid() && menu.currentPreset[nameProperty].toString() == placeholderName)
            plan.replaced = menu.currentPreset;
    }

    // The new node's file follows from its place; it is put there only once the file is written.
    if (plan.folder.isValid())
        plan.folder.appendChild (plan.pending, nullptr);

    plan.target = menu.getPresetFile (plan.pending);
    plan.folder.removeChild (plan.pending, nullptr);
    return plan;
}

juce::File MenuComponent::proposedSaveFile()
{
    juce::String name;

    if (menu.pendingPreset.isValid())
        name = menu.pendingPreset[nameProperty].toString();
    else if (menu.currentPreset.hasType (presetType))
        name = menu.getPresetFile (menu.currentPreset).getFileNameWithoutExtension();

    return name.isEmpty() ? folderOfNewPresets() : planSave (name).target;
}

bool MenuComponent::writeStateNamingItself (const juce::File& target, juce::MemoryBlock& bytes)
{
    auto* owner = dynamic_cast<MenuAudioProcessor*> (menu.processor);
    const juce::var path (target.getFullPathName());
    std::optional<juce::var> pathBefore;

    if (owner != nullptr)
    {
        // One step for a host saving on its own thread, as a preset load is.
        const juce::ScopedLock lock (owner->stateLock);
        auto state = owner->getProcessorState().state;

        if (state.hasProperty (pathProperty))
            pathBefore = state[pathProperty];

        state.setProperty (pathProperty, path, nullptr);
        menu.processor->getStateInformation (bytes);
    }
    else if (menu.processor != nullptr)
    {
        menu.processor->getStateInformation (bytes);
    }

    const auto written = bytes.isEmpty() ? juce::Result::fail ("there is no state to save")
                                         : fileaccess::replaceFileWith (target, bytes);

    if (written.wasOk())
        return true;

    if (owner != nullptr)
    {
        const juce::ScopedLock lock (owner->stateLock);
        auto state = owner->getProcessorState().state;

        // Unless a restore has replaced it since, the state names again what it named.
        if (state[pathProperty] == path)
        {
            if (pathBefore.has_value())
                state.setProperty (pathProperty, *pathBefore, nullptr);
            else
                state.removeProperty (pathProperty, nullptr);
        }
    }

    desktop::showWarningBox ("Save preset",
                             "The preset could not be saved as \"" + target.getFullPathName() + "\": " + written.getErrorMessage() + ".");
    return false;
}

void MenuComponent::saveAs (const juce::File& chosen, const juce::File& confirmedTarget)
{
    if (chosen == juce::File())
        return;

    const auto name = presetNameOf (chosen);

    // ".preset" alone names no preset.
    if (name.isEmpty())
        return;

    auto plan = planSave (name);

    // The panel asked about the file it returned; anything else standing where the preset goes
    // is asked about here.
    if (plan.target != chosen && plan.target != confirmedTarget && fileaccess::identityAt (plan.target).has_value())
    {
        desktop::showYesNoBox ("Replace preset",
                               "A preset named \"" + name + "\" already exists. Do you want to replace it?",
                               juce::ModalCallbackFunction::create ([bar = SafePointer<MenuComponent> (this), chosen, target = plan.target] (int answer)
                               {
                                   // The tree may have changed while the box was open: the save
                                   // is worked out again, and asks again for any other file.
                                   if (bar != nullptr && answer != 0)
                                       bar->saveAs (chosen, target);
                               }));
        return;
    }

    // A preset that cannot be written changes nothing: no file, no node, the same label, the same
    // slot and the same "path" in the state.
    juce::MemoryBlock bytes;

    if (! writeStateNamingItself (plan.target, bytes))
        return;

    (menu.activeStateSlot == 0 ? menu.stateSlotA : menu.stateSlotB) = bytes;

    if (plan.addsNode)
    {
        if (plan.replaced.isValid())
            plan.folder.removeChild (plan.replaced, nullptr);

        if (plan.folder.isValid())
        {
            plan.folder.appendChild (plan.pending, nullptr);
            comparator order;
            plan.folder.sort (order, nullptr, false);
        }

        menu.currentPreset = plan.pending;
        menu.pendingPreset = {};
    }
    else
    {
        // Saved over the current preset's own file: the tree stays, the name stays pending.
        menu.pendingPreset = plan.pending;
    }

    loadMenu (true);
}

void MenuComponent::askToDeleteCurrentPreset()
{
    // A folder is no preset; the file named like it beside it is not the one shown.
    if (menu.currentPreset.hasType (folderType) || menu.getCategoryOfValueTree (menu.currentPreset) != Menu::user)
        return;

    // What the box asks about is the preset current now, and the file standing for it now.
    const auto node = menu.currentPreset;
    const auto file = menu.getPresetFile (node);
    const auto identity = fileaccess::identityAt (file);

    // The box may outlive this bar; an answer given after the bar has gone changes nothing.
    desktop::showYesNoBox ("Delete preset",
                           "Are you sure you want to delete the current preset?",
                           juce::ModalCallbackFunction::create ([bar = SafePointer<MenuComponent> (this), node, file, identity] (int result)
                           {
                               if (bar != nullptr)
                                   bar->deletePreset (result, node, file, identity);
                           }));
}

void MenuComponent::deletePreset (int result,
                                  juce::ValueTree node,
                                  const juce::File& file,
                                  const std::optional<fileaccess::OpenFolder::Identity>& identity)
{
    if (result == 0)
        return;

    // A host restore may have made another preset current, a scan replaced the node, or something
    // else taken the file's place while the box was open: then nothing is deleted.
    if (node.isAChildOf (menu.getCategoryTree (Menu::user))
        && menu.getPresetFile (node) == file
        && fileaccess::identityAt (file) == identity)
    {
        if (file.existsAsFile())
            file.deleteFile();

        if (auto parent = node.getParent(); parent.isValid())
            parent.removeChild (node, nullptr);

        menu.loadPresets();
        menu.loadDefaultPreset();
    }

    loadMenu (true);
}

//==============================================================================
void MenuComponent::preparePresetMenu()
{
    loadMenu (menu.followPresetFolders());
}

void MenuComponent::showPresetMenu()
{
    preparePresetMenu();

    presetMenu->showMenuAsync (juce::PopupMenu::Options()
                                   .withTargetComponent (presetLabel.get())
                                   .withItemThatMustBeVisible (0)
                                   .withMinimumWidth (presetLabel->getWidth())
                                   .withStandardItemHeight (50));
}

void MenuComponent::stepToSibling (int step)
{
    // A step goes through the folders as they are now, from where the current preset stands,
    // or would stand if the folders no longer hold it.
    menu.followPresetFolders();
    const auto place = menu.getPlace (menu.currentPreset);
    const auto index = place.listed ? place.index + step : (step > 0 ? place.index : place.index - 1);

    // No wrap-around: past either end there is no sibling.
    if (const auto sibling = place.folder.getChild (index); sibling.isValid())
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
