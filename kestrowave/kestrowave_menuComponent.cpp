/*
 * Builds the menu bar: a strip image stretched over the whole component, one image button per
 * artwork table entry, and a preset label, plus the info window that shows a picture with the
 * version string. Buttons are created in table order, so a button's position in the vector, its
 * table row and its button index always match; the constructor, resized and the click handlers all
 * depend on that. loadMenu refreshes the label from the model's current preset and rebuilds the
 * popup of Factory, Artists and User trees. Popup entries and the info window's close callback
 * reach back into this bar after construction, and a 100 ms timer polls for host restores.
 */
#include "kestrowave_menuComponent.h"

#include "BinaryData.h"

namespace
{
// The artwork is drawn at twice its on-screen size; every child is placed in its coordinates.
constexpr float artworkScale = 0.5f;
// The info picture is shown at 40% of its pixel size; a 1000×800 picture gives a 400×320 content
// area.
constexpr float infoPictureScale = 0.4f;

// Normal and down images come as embedded bytes with their sizes. A toggle button flips state on
// each click, and its bounds are in artwork coordinates, which the button's scale transform halves
// on screen.
struct ButtonArtwork
{
    const char* normal;
    int normalSize;
    const char* down;
    int downSize;
    bool toggle;
    juce::Rectangle<int> bounds;
};

// In button index order.
const ButtonArtwork buttonArtwork[] = {
    { BinaryData::button_power_normal_png, BinaryData::button_power_normal_pngSize,
      BinaryData::button_power_down_png, BinaryData::button_power_down_pngSize, true, { 20, 28, 46, 46 } },
    { BinaryData::button_home_normal_png, BinaryData::button_home_normal_pngSize,
      BinaryData::button_home_down_png, BinaryData::button_home_down_pngSize, false, { 102, 28, 46, 46 } },
    { BinaryData::button_info_normal_png, BinaryData::button_info_normal_pngSize,
      BinaryData::button_info_down_png, BinaryData::button_info_down_pngSize, false, { 158, 25, 45, 45 } },
    { BinaryData::button_manuals_normal_png, BinaryData::button_manuals_normal_pngSize,
      BinaryData::button_manuals_down_png, BinaryData::button_manuals_down_pngSize, false, { 210, 25, 56, 56 } },
    { BinaryData::button_load_normal_png, BinaryData::button_load_normal_pngSize,
      BinaryData::button_load_down_png, BinaryData::button_load_down_pngSize, false, { 620, 26, 44, 44 } },
    { BinaryData::button_presets_normal_png, BinaryData::button_presets_normal_pngSize,
      BinaryData::button_presets_down_png, BinaryData::button_presets_down_pngSize, false, { 710, 26, 44, 44 } },
    { BinaryData::button_previous_normal_png, BinaryData::button_previous_normal_pngSize,
      BinaryData::button_previous_down_png, BinaryData::button_previous_down_pngSize, false, { 795, 29, 40, 40 } },
    { BinaryData::button_next_normal_png, BinaryData::button_next_normal_pngSize,
      BinaryData::button_next_down_png, BinaryData::button_next_down_pngSize, false, { 1490, 29, 40, 40 } },
    { BinaryData::button_save_normal_png, BinaryData::button_save_normal_pngSize,
      BinaryData::button_save_down_png, BinaryData::button_save_down_pngSize, false, { 1578, 29, 40, 40 } },
    { BinaryData::button_delete_normal_png, BinaryData::button_delete_normal_pngSize,
      BinaryData::button_delete_down_png, BinaryData::button_delete_down_pngSize, false, { 1667, 26, 44, 44 } },
    { BinaryData::button_a_normal_png, BinaryData::button_a_normal_pngSize,
      BinaryData::button_a_down_png, BinaryData::button_a_down_pngSize, true, { 1755, 32, 35, 35 } },
    { BinaryData::button_copy_normal_png, BinaryData::button_copy_normal_pngSize,
      BinaryData::button_copy_down_png, BinaryData::button_copy_down_pngSize, false, { 1810, 30, 35, 35 } },
    { BinaryData::button_b_normal_png, BinaryData::button_b_normal_pngSize,
      BinaryData::button_b_down_png, BinaryData::button_b_down_pngSize, true, { 1865, 32, 35, 35 } },
};

// resized reads this table at the same position as the buttons vector, so a missing or extra row
// would misplace every button after it.
static_assert (std::size (buttonArtwork) == kestrowave::MenuComponent::numButtons);

// The label has no scale transform, so these bounds are used as they stand, unlike the button
// bounds.
const juce::Rectangle<int> presetLabelBounds { 856, 31, 608, 40 };

const juce::Identifier presetType { "preset" };
const juce::Identifier folderType { "presets" };
const juce::Identifier nameProperty { "name" };
const juce::Identifier pathProperty { "path" };
} // namespace

//==============================================================================
InfoWindow::InfoWindow (const juce::String& name)
    : juce::DocumentWindow (name, juce::Colours::black,
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true)
{
    // Only the close and minimise buttons are offered; the window has no maximise button.
    setUsingNativeTitleBar (true);

    const auto picture = juce::ImageCache::getFromMemory (BinaryData::info_picture_png, BinaryData::info_picture_pngSize);
    imageComponent.setImage (picture);
    imageComponent.setBounds (imageComponent.getX(),
                              imageComponent.getY(),
                              static_cast<int> (static_cast<float> (picture.getWidth()) * infoPictureScale),
                              static_cast<int> (static_cast<float> (picture.getHeight()) * infoPictureScale));
    // Not owned, because the image component is a member; the flag resizes the window to the
    // scaled picture.
    setContentNonOwned (&imageComponent, true);
}

InfoWindow::~InfoWindow()
{
    // The picture is a member, gone before the window's base would let go of it.
    clearContentComponent();
}

void InfoWindow::paintOverChildren (juce::Graphics& g)
{
    g.setColour (juce::Colours::lightgrey);
    // The font height is 2.5% of the window height, rounded: a 320-pixel-high window gives an
    // 8-point font. The text sits in a 50×50 box at versionTextPosition and is cut with an
    // ellipsis if too long.
    g.setFont (juce::Font (static_cast<float> (juce::roundToInt (static_cast<float> (getHeight()) * 0.025f)), juce::Font::plain));
    g.drawText (JucePlugin_VersionString,
                juce::Rectangle<float> (static_cast<float> (versionTextPosition.x),
                                        static_cast<float> (versionTextPosition.y),
                                        50.0f,
                                        50.0f),
                juce::Justification::centredLeft,
                true);
}

void InfoWindow::closeButtonPressed()
{
    // The callback usually destroys this window, and with it the function object itself:
    // run a copy.
    const auto callback = windowCloseButtonPressed;

    // With no callback set, the close button does nothing.
    if (callback)
        callback();
}

namespace kestrowave
{
//==============================================================================
MenuComponent::MenuComponent (kestrowave::Menu& menuToUse)
    : menu (menuToUse)
{
    // The strip is drawn at twice its on-screen size, so the component later takes half its width
    // and height.
    const auto strip = juce::ImageCache::getFromMemory (BinaryData::menu_strip_png, BinaryData::menu_strip_pngSize);

    menuStrip = std::make_unique<juce::ImageComponent>();
    menuStrip->setImage (strip, juce::RectanglePlacement::stretchToFit);
    addAndMakeVisible (*menuStrip);

    // Must come before the attachment and the slot toggle below, which index into buttons.
    createButtons();

    // A parameter state without the power parameter would leave the attachment nothing to bind.
    if (menu.processorState != nullptr && menu.processorState->getParameter (menu.powerParameterID) != nullptr)
        powerAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (*menu.processorState,
                                                                                                 menu.powerParameterID,
                                                                                                 *buttons[powerButton]);

    // Set without notification, so construction never runs switchToSlot; the button matching the
    // active slot starts on.
    buttons[menu.activeStateSlot == 0 ? aButton : bButton]->setToggleState (true, juce::dontSendNotification);

    presetLabel = std::make_unique<kestrowave::Label>();
    // Text edits reach labelNameChange, which renames the pending preset in the model.
    presetLabel->addListener (this);
    addAndMakeVisible (*presetLabel);

    // Fills the label and builds the popup, so the presets button works before any restore is
    // seen.
    loadMenu (true);

    setBounds (getX(), getY(), strip.getWidth() / 2, strip.getHeight() / 2);

    updateNotice = std::make_unique<UpdateNotice> (UpdateNotice::configuredServiceHost(), menu.productCode, JucePlugin_VersionString);

    // Every 100 ms, timerCallback checks stateRestored and shows a preset restored by the host.
    startTimer (100);
}

MenuComponent::~MenuComponent()
{
    // A restore this bar has not shown yet is not left for the next one.
    menu.stateRestored.exchange (false);

    // The popup's look-and-feel is a member destroyed before the popup.
    if (presetMenu != nullptr)
        presetMenu->setLookAndFeel (nullptr);
}

void MenuComponent::createButtons()
{
    // Toggle buttons get no hover image, so hovering shows the normal picture rather than one that
    // looks switched on; the down image covers both the pressed and the on state.
    auto addButton = [this] (const juce::Image& normal, const juce::Image& down, bool toggle)
    {
        auto button = std::make_unique<juce::ImageButton>();
        button->setImages (true, true, true,
                           normal, 1.0f, juce::Colour(),
                           toggle ? juce::Image() : down, 1.0f, juce::Colour(),
                           down, 1.0f, juce::Colour(),
                           0.0f);

        if (toggle)
            button->setClickingTogglesState (true);

        button->addListener (this);
        // The transform also scales position: the power button's 46×46 at (20, 28) appears as
        // 23×23 at (10, 14).
        button->setTransform (juce::AffineTransform::scale (artworkScale));
        addAndMakeVisible (*button);
        // Push order is table order, which keeps vector index equal to ButtonIndex.
        buttons.push_back (std::move (button));
    };

    for (const auto& artwork : buttonArtwork)
        addButton (juce::ImageCache::getFromMemory (artwork.normal, artwork.normalSize),
                   juce::ImageCache::getFromMemory (artwork.down, artwork.downSize),
                   artwork.toggle);
}

void MenuComponent::resized()
{
    menuStrip->setBounds (0, 0, getWidth(), getHeight());
    presetLabel->setBounds (presetLabelBounds);

    // Row i of the table belongs to button i; the static_assert keeps both the same length.
    for (size_t i = 0; i < buttons.size(); ++i)
        buttons[i]->setBounds (buttonArtwork[i].bounds);
}

//==============================================================================
void MenuComponent::loadMenu (bool updateLabel)
{
    if (updateLabel)
    {
        auto current = menu.currentPreset;
        const auto place = menu.getPlace (current);
        // Counts only presets before the current one: in a folder holding [folder, presetA,
        // folder, presetB], presetB at place index 3 gets number 1.
        int index = 0;

        // Only presets are counted, so a preset keeps its number whatever folders sit beside it.
        for (int i = 0; i < place.index; ++i)
            if (place.folder.getChild (i).hasType (presetType))
                ++index;

        // The default preset is always shown as number 0, wherever it sits.
        if (current == menu.getDefaultTree())
            index = 0;

        // A folder's name is shown whole: it has no extension to lose.
        presetLabel->index = index;
        presetLabel->text = current.hasType (folderType) ? current[nameProperty].toString()
                                                         : menu.getPresetFile (current).getFileNameWithoutExtension();
        // Marks presets from the Factory tree; other categories and folders get false.
        presetLabel->isFactory = menu.getCategoryOfValueTree (current) == Menu::factory;
        presetLabel->label.setText (presetLabel->text, juce::dontSendNotification);
        presetLabel->repaint();
    }

    // Rebuilt on every call from the trees as they stand, with the categories in Factory, Artists,
    // User order.
    presetMenu = std::make_unique<juce::PopupMenu>();
    presetMenu->setLookAndFeel (&labelLookAndFeel);
    addMenuItems (*presetMenu, menu.getCategoryTree (Menu::factory));
    addMenuItems (*presetMenu, menu.getCategoryTree (Menu::artists));
    addMenuItems (*presetMenu, menu.getCategoryTree (Menu::user));
}

void MenuComponent::addMenuItems (juce::PopupMenu& parent, juce::ValueTree folder)
{
    const auto title = folder[nameProperty].toString();
    juce::PopupMenu sub;

    // Only the Factory root counts from 00, where the default preset comes first.
    const auto fromZero = folder == menu.getCategoryTree (Menu::factory);

    // Subfolders come first as nested submenus, and then this folder's presets.
    for (const auto& child : folder)
        if (child.hasType (folderType))
            addMenuItems (sub, child);

    // Numbers count presets only, starting at 0 for the Factory root and otherwise as
    // getIndexString decides.
    int i = 0;

    for (const auto& child : folder)
    {
        if (child.hasType (folderType))
            continue;

        // Every ".preset" in the name is removed, not only a trailing one.
        const auto displayName = child[nameProperty].toString().replace (".preset", "");

        // An entry may be chosen after the window, and this bar with it, has gone.
        sub.addItem (kestrowave::Label::getIndexString (i, fromZero) + displayName,
                     [bar = juce::Component::SafePointer<MenuComponent> (this), node = child]
                     {
                         if (bar == nullptr)
                             return;

                         // A scan since the popup was built made every node anew: the entry's
                         // preset is found again by its file, if the folders still hold it.
                         auto& model = bar->menu;
                         const auto path = node[pathProperty].toString();
                         // A node still in the tree is used directly. Otherwise, only a path
                         // starting with '/' is looked up as a file; any other path gives no
                         // preset and the choice is ignored.
                         const auto chosen = node.isAChildOf (model.presetTree) ? node
                                             : path.startsWithChar ('/') ? model.findNodeOfFile (juce::File (path))
                                                                         : juce::ValueTree();
                         if (! chosen.isValid())
                             return;

                         model.loadPreset (chosen);
                         bar->loadMenu (true);
                     });
        ++i;
    }

    // The submenu is added enabled even when it holds no entries.
    parent.addSubMenu (title, std::move (sub), true);
}

//==============================================================================
void MenuComponent::showInfoWindow()
{
    // The window held before goes only once the new one exists.
    infoWindow = std::make_unique<InfoWindow> ("Info");

    infoWindow->setVisible (true);
    // Centred on this bar at the size that the picture gave the window.
    infoWindow->centreAroundComponent (this, infoWindow->getWidth(), infoWindow->getHeight());
    infoWindow->setAlwaysOnTop (true);
    infoWindow->versionTextPosition = menu.versionTextPosition;
    // Closing destroys the window through this bar's pointer; closeButtonPressed copies the
    // callback first because this reset destroys its owner.
    infoWindow->windowCloseButtonPressed = [this] { infoWindow.reset(); };
}
} // namespace kestrowave
