/*
 * Checks the menu bar component over a processor whose preset folders are written to disk first,
 * each preset carrying its own bottom gain so that an applied file shows in the gain heard.
 * outlineOf and entryAt turn the bar's popup into comparable text and reach an entry through its
 * slash-joined texts, so tests compare a whole popup as one string and fire a chosen entry's
 * action directly. MenuBarTest only lays files out; MenuBarOverExampleTreeTest does so in SetUp
 * before building the processor, so each of its tests starts from the scanned example tree. The
 * last tests put the bar on the desktop and run the message loop to watch the real popup open and
 * go.
 */
#include "PresetFixture.h"
#include "MessageLoop.h"

#include "PluginProcessor.h"
#include "kestrowave_menuComponent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

using kestrowave::MenuComponent;
using presetfixture::layOut;
using presetfixture::nodeAt;
using presetfixture::parameterValue;

namespace
{
/** A popup menu as text: "Name/{...}" for a submenu, "~" before a disabled entry. */
juce::String outlineOf (const juce::PopupMenu& popup)
{
    // Each item of this level becomes one part and the parts are joined with ", "; submenus come
    // from the recursive call, so a nested tree reads like "Factory/{Bass/{01.Deep}, 00.Default}".
    juce::StringArray parts;

    // Without the recursive flag the iterator visits only this menu's own items; nesting is left
    // to the recursion below.
    for (juce::PopupMenu::MenuItemIterator it (popup); it.next();)
    {
        const auto& item = it.getItem();
        // A disabled item gets a leading "~", which is how an empty folder shows up as
        // "~Empty/{}".
        auto part = (item.isEnabled ? "" : "~") + item.text;

        // Any item with a submenu gets braces even when that submenu is empty, so an empty folder
        // still reads "Name/{}" and stays distinct from a preset.
        if (item.subMenu != nullptr)
            part << "/{" << outlineOf (*item.subMenu) << "}";

        parts.add (part);
    }

    return parts.joinIntoString (", ");
}

/** The entry reached through texts joined by "/", or nullptr. */
const juce::PopupMenu::Item* entryAt (const juce::PopupMenu& popup, const juce::String& path)
{
    // Splits at the first slash: "Factory/Bass/01.Deep" gives first "Factory" and rest
    // "Bass/01.Deep"; a path without a slash is all first and leaves rest empty.
    const auto first = path.upToFirstOccurrenceOf ("/", false, false);
    const auto rest = path.fromFirstOccurrenceOf ("/", false, false);

    for (juce::PopupMenu::MenuItemIterator it (popup); it.next();)
    {
        const auto& item = it.getItem();

        // Only the first item whose text matches is followed; a later sibling with the same text
        // is never reached.
        if (item.text != first)
            continue;

        // The pointer refers into this popup's own items, so callers use it before the popup is
        // rebuilt.
        if (rest.isEmpty())
            return &item;

        // When the path goes on but the matching item has no submenu, the search ends with nullptr
        // instead of trying later siblings.
        return item.subMenu != nullptr ? entryAt (*item.subMenu, rest) : nullptr;
    }

    return nullptr;
}

// Presets are numbered in the order layOutPresets writes them, so number 1 gives -1.5 and number 9
// gives -13.5; every preset file thus sets a different gain.
float gainOf (int presetNumber)
{
    return -1.5f * static_cast<float> (presetNumber);
}

/** A processor over real preset folders: every preset file carries its own bottom gain. */
class MenuBarTest : public testing::Test
{
protected:
    void layOutPresets()
    {
        // One counter serves every write call, so numbering runs on across categories: Factory
        // takes 1 to 4, Artists 5 to 7, User 8 and 9.
        int number = 0;

        // Writes each entry below the given folder; an entry ending in "/" gets empty bytes
        // instead of a parameter tree.
        auto write = [&number] (const juce::File& folder, std::initializer_list<const char*> entries)
        {
            for (const auto* entry : entries)
            {
                const juce::String name (entry);
                // ++number sits only in the preset branch, so "Empty/" and "Nest/Inner/" consume
                // no number and the User presets stay at 8 and 9.
                layOut (folder, { entry },
                        name.endsWithChar ('/') ? juce::MemoryBlock() : presetfixture::stateBytes ({ { "GAIN_BOTTOM", gainOf (++number) } }));
            }
        };

        // Gains: Default 1, Deep 2, Sub 3, Lead 4, Ambient 5, Hard 6, Soft 7, Mine 8, Pad copy 9.
        write (folders.factoryFolder(), { "Default.preset", "Bass/Deep.preset", "Bass/Sub.preset", "Lead.preset" });
        write (folders.artistsFolder(), { "Ambient.preset", "Keys/Hard.preset", "Keys/Soft.preset" });
        write (folders.userPresetFolder(), { "Mine.preset", "Pad.preset copy.preset", "Empty/", "Nest/Inner/" });
    }

    // Looks a node up by its path relative to a category root of the processor's menu, e.g.
    // "Bass/Deep.preset" under Factory.
    juce::ValueTree node (kestrowave::Menu::Category category, const char* relativePath)
    {
        return nodeAt (processor->menu->getCategoryTree (category), relativePath);
    }

    // Declared before processor, so the processor is destroyed first and the folders outlive it.
    TestFolders folders;
    std::unique_ptr<PluginAudioProcessor> processor;
};

// Files are laid out before the processor is made, so the tree it builds already holds them in
// every test of this fixture.
class MenuBarOverExampleTreeTest : public MenuBarTest
{
protected:
    void SetUp() override
    {
        layOutPresets();
        processor = std::make_unique<PluginAudioProcessor>();
    }
};
} // namespace

//==============================================================================
TEST_F (MenuBarOverExampleTreeTest, barButtonsAndLabelSitAtHalfTheirArtworkCoordinates)
{
    // The bar is built but never shown; its bounds and the mapping of its children do not need the
    // desktop.
    MenuComponent bar (*processor->menu);

    EXPECT_EQ (bar.getBounds(), juce::Rectangle<int> (0, 0, 1163, 49));
    EXPECT_EQ (bar.menuStrip->getBounds(), juce::Rectangle<int> (0, 0, 1163, 49));
    // The strip fills the bar untransformed, so the halving checked below comes from how each
    // child is placed, not from the strip.
    EXPECT_TRUE (bar.menuStrip->getTransform().isIdentity());

    struct Row
    {
        const char* name;
        juce::Component* child;
        juce::Rectangle<float> expectedInBar; // the artwork bounds halved by hand
    };

    // Row order follows the buttons array, power at index 0 through B at 12, with the label last.
    const Row rows[] = {
        { "power", bar.buttons[0].get(), { 10.0f, 14.0f, 23.0f, 23.0f } },
        { "home", bar.buttons[1].get(), { 51.0f, 14.0f, 23.0f, 23.0f } },
        { "information", bar.buttons[2].get(), { 79.0f, 12.5f, 22.5f, 22.5f } },
        { "manuals", bar.buttons[3].get(), { 105.0f, 12.5f, 28.0f, 28.0f } },
        { "load", bar.buttons[4].get(), { 310.0f, 13.0f, 22.0f, 22.0f } },
        { "presets", bar.buttons[5].get(), { 355.0f, 13.0f, 22.0f, 22.0f } },
        { "previous", bar.buttons[6].get(), { 397.5f, 14.5f, 20.0f, 20.0f } },
        { "next", bar.buttons[7].get(), { 745.0f, 14.5f, 20.0f, 20.0f } },
        { "save", bar.buttons[8].get(), { 789.0f, 14.5f, 20.0f, 20.0f } },
        { "delete", bar.buttons[9].get(), { 833.5f, 13.0f, 22.0f, 22.0f } },
        { "A", bar.buttons[10].get(), { 877.5f, 16.0f, 17.5f, 17.5f } },
        { "copy", bar.buttons[11].get(), { 905.0f, 15.0f, 17.5f, 17.5f } },
        { "B", bar.buttons[12].get(), { 932.5f, 16.0f, 17.5f, 17.5f } },
        { "preset label", bar.presetLabel.get(), { 428.0f, 15.5f, 304.0f, 20.0f } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto* child = row.child;
        // Both corners are mapped through getLocalPoint, which applies any transform on the child,
        // so a child laid out at artwork size and scaled by a half still yields halved bounds;
        // results such as 12.5 are why floats are compared.
        const auto topLeft = bar.getLocalPoint (child, juce::Point<float>());
        const auto bottomRight = bar.getLocalPoint (child, juce::Point<float> ((float) child->getWidth(), (float) child->getHeight()));

        EXPECT_FLOAT_EQ (topLeft.x, row.expectedInBar.getX());
        EXPECT_FLOAT_EQ (topLeft.y, row.expectedInBar.getY());
        EXPECT_FLOAT_EQ (bottomRight.x - topLeft.x, row.expectedInBar.getWidth());
        EXPECT_FLOAT_EQ (bottomRight.y - topLeft.y, row.expectedInBar.getHeight());
        // Every listed child, the label included, must be visible straight after construction.
        EXPECT_TRUE (child->isVisible());
    }
}

TEST_F (MenuBarOverExampleTreeTest, childrenStackFromStripThroughButtonsToLabel)
{
    MenuComponent bar (*processor->menu);

    // 15 children: the strip, the 13 buttons and the label.
    ASSERT_EQ (bar.getNumChildComponents(), 15);
    EXPECT_EQ (bar.getChildComponent (0), bar.menuStrip.get());

    // Child i + 1 is button i, so the strip sits at the back and the label in front of every
    // button.
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ (bar.getChildComponent (i + 1), bar.buttons[(size_t) i].get()) << "button " << i;

    EXPECT_EQ (bar.getChildComponent (14), bar.presetLabel.get());
}

TEST_F (MenuBarOverExampleTreeTest, onlyPowerAAndBToggleAndTogglesShowNoHoverImage)
{
    MenuComponent bar (*processor->menu);

    for (int i = 0; i < 13; ++i)
    {
        SCOPED_TRACE (i);
        auto& button = *bar.buttons[(size_t) i];
        // Indices 0, 10 and 12 are power, A and B, the only buttons whose clicks toggle them.
        const bool toggle = i == 0 || i == 10 || i == 12;

        // A toggle's over image must equal its normal image and a push button's its down image, so
        // hovering highlights push buttons only.
        EXPECT_EQ (button.getClickingTogglesState(), toggle);

        // Without an image of its own, the pointer's state falls back to the normal image.
        EXPECT_TRUE (button.getOverImage() == (toggle ? button.getNormalImage() : button.getDownImage()));
        EXPECT_TRUE (button.getName().isEmpty());
        EXPECT_TRUE (button.getTooltip().isEmpty());
        EXPECT_FALSE (button.getNormalImage().isNull());
        EXPECT_FALSE (button.getDownImage().isNull());
    }
}

TEST_F (MenuBarOverExampleTreeTest, hoverShowsTheDownImageOnPushButtonsOnly)
{
    MenuComponent bar (*processor->menu);

    // Down images are drawn in pure green, normal ones in black or violet.
    auto greenPixels = [] (juce::Component& button)
    {
        // Snapshots the button as drawn in its present state, then counts pixels that are opaque,
        // strongly green and low in red.
        const auto picture = button.createComponentSnapshot (button.getLocalBounds());
        int count = 0;

        for (int y = 0; y < picture.getHeight(); ++y)
            for (int x = 0; x < picture.getWidth(); ++x)
                if (const auto pixel = picture.getPixelAt (x, y); pixel.getAlpha() > 200 && pixel.getGreen() > 200 && pixel.getRed() < 60)
                    ++count;

        return count;
    };

    struct Row
    {
        const char* name;
        int index;
        bool greenUnderPointer;
    };

    // Push buttons load and next must turn green under the pointer; A and power, while off, must
    // not.
    const Row rows[] = { { "load", 4, true }, { "next", 7, true }, { "A while off", 10, false }, { "power", 0, false } };

    // Slot B active, so A is off; power off, so it shows its normal image.
    bar.buttons[10]->setToggleState (false, juce::dontSendNotification);
    // dontSendNotification keeps the bar's listeners quiet, so setting these states triggers no
    // slot switch and no power change.
    bar.buttons[0]->setToggleState (false, juce::dontSendNotification);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto& button = *bar.buttons[(size_t) row.index];
        // In the normal state no button of the rows shows a single green pixel.
        EXPECT_EQ (greenPixels (button), 0);

        // setState changes the drawn state directly, without any mouse event.
        button.setState (juce::Button::buttonOver);
        EXPECT_EQ (greenPixels (button) > 0, row.greenUnderPointer);

        button.setState (juce::Button::buttonDown);
        // Pressed, every button of the rows shows its green down image, the toggles included.
        EXPECT_GT (greenPixels (button), 0);
        // Returns the button to normal, leaving the bar as it was.
        button.setState (juce::Button::buttonNormal);
    }
}

TEST_F (MenuBarOverExampleTreeTest, powerButtonAndParameterFollowEachOther)
{
    auto* power = processor->parameterState.getParameter ("POWER");
    // The parameter is off before the bar exists, so the button's first state must come from the
    // attachment.
    power->setValueNotifyingHost (0.0f);

    MenuComponent bar (*processor->menu);
    auto& button = *bar.buttons[0];
    // The processor holds a "POWER" parameter, so the bar makes an attachment for it.
    ASSERT_NE (bar.powerAttachment, nullptr);
    EXPECT_FALSE (button.getToggleState());

    // The host switches the effect on and off again.
    for (const bool on : { true, false, true })
    {
        // The button is checked at once, with no message-loop run between the host's change and
        // the check.
        power->setValueNotifyingHost (on ? 1.0f : 0.0f);
        EXPECT_EQ (button.getToggleState(), on);
    }

    // A click arrives through the message loop and flips the parameter.
    for (const bool expected : { false, true })
    {
        // triggerClick posts the click, so the parameter changes only once the message loop has
        // run.
        button.triggerClick();

        // Runs the loop until POWER lies on the expected side of 0.5; the EXPECTs below report
        // when it never did.
        messageloop::runUntil ([&] { return (parameterValue (processor->parameterState, "POWER") > 0.5f) == expected; }, 1000, 5);

        EXPECT_EQ (parameterValue (processor->parameterState, "POWER") > 0.5f, expected);
        EXPECT_EQ (button.getToggleState(), expected);
    }
}

TEST_F (MenuBarOverExampleTreeTest, theActiveSlotLightsAOrB)
{
    for (const int slot : { 0, 1 })
    {
        SCOPED_TRACE (slot);
        // The active slot is set before the bar is built, so the constructor alone decides which
        // of A and B lights.
        processor->menu->activeStateSlot = slot;
        // Copies of both slots show that building the bar lights a button without touching either
        // stored state.
        const auto slotA = processor->menu->stateSlotA;
        const auto slotB = processor->menu->stateSlotB;

        MenuComponent bar (*processor->menu);

        EXPECT_EQ (bar.buttons[10]->getToggleState(), slot == 0);
        EXPECT_EQ (bar.buttons[12]->getToggleState(), slot == 1);
        EXPECT_EQ (processor->menu->activeStateSlot, slot);
        EXPECT_EQ (processor->menu->stateSlotA, slotA);
        EXPECT_EQ (processor->menu->stateSlotB, slotB);
    }
}

TEST_F (MenuBarOverExampleTreeTest, onlyTheDestructorDropsAnUnshownRestore)
{
    // Marks a restored state as waiting to be shown by the bar.
    processor->menu->stateRestored = true;

    auto bar = std::make_unique<MenuComponent> (*processor->menu);
    // Construction alone leaves the flag set.
    EXPECT_TRUE (processor->menu->stateRestored.load());

    bar.reset();
    // Destroying the bar clears the flag, so a later bar never shows a restore that happened under
    // this one.
    EXPECT_FALSE (processor->menu->stateRestored.load());
}

TEST_F (MenuBarTest, aModelWithoutThePowerParameterGivesAPowerButtonOfItsOwn)
{
    // Only files are laid out here; this fixture builds no processor, and owner serves only for
    // its parameter state.
    layOutPresets();
    PluginAudioProcessor owner;

    struct Row
    {
        const char* name;
        bool withParameterState;
        const char* powerParameterID;
    };

    // Each row takes the power parameter away in another way: no parameter state, an empty ID, or
    // an ID the state lacks.
    const Row rows[] = {
        { "no parameter state", false, "POWER" },
        { "no power parameter named", true, "" },
        { "a name the state does not hold", true, "SWITCH" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // makeMenu builds a preset model over the test folders, with owner's parameters or with
        // none.
        auto model = presetfixture::makeMenu (folders, row.withParameterState ? &owner : nullptr);
        model->powerParameterID = row.powerParameterID;
        // Scans the folders so the popup has entries to compare.
        model->loadPresets();

        MenuComponent bar (*model);

        // No row finds the parameter, so no attachment is made, yet the bar keeps its size and its
        // popup.
        EXPECT_EQ (bar.powerAttachment, nullptr);
        EXPECT_EQ (bar.getBounds(), juce::Rectangle<int> (0, 0, 1163, 49));
        // Only the Factory part is compared, the outline cut at ", Artists".
        EXPECT_EQ (outlineOf (*bar.presetMenu).upToFirstOccurrenceOf (", Artists", false, false),
                   "Factory/{Bass/{01.Deep, 02.Sub}, 00.Default, 01.Lead}");
    }
}

//==============================================================================
TEST_F (MenuBarOverExampleTreeTest, popupListsThreeCategoriesSubFoldersFirstWithTheirOwnNumbering)
{
    MenuComponent bar (*processor->menu);

    // Folders come first in every folder; only the Factory root counts from 00; every
    // ".preset" leaves the display name; an empty folder cannot be opened.
    EXPECT_EQ (outlineOf (*bar.presetMenu),
               "Factory/{Bass/{01.Deep, 02.Sub}, 00.Default, 01.Lead}, "
               "Artists/{Keys/{01.Hard, 02.Soft}, 01.Ambient}, "
               "User/{~Empty/{}, Nest/{~Inner/{}}, 01.Mine, 02.Pad copy}");

    // With the recursive flag the iterator walks every submenu too, so entries at every depth are
    // checked.
    for (juce::PopupMenu::MenuItemIterator it (*bar.presetMenu, true); it.next();)
    {
        const auto& item = it.getItem();
        SCOPED_TRACE (item.text.toStdString());
        EXPECT_FALSE (item.isTicked);
        EXPECT_FALSE (item.isSeparator);
        EXPECT_FALSE (item.isSectionHeader);
        EXPECT_EQ (item.image, nullptr);
        EXPECT_TRUE (item.shortcutKeyDescription.isEmpty());
        // Each entry has either a submenu or an action, never both and never neither.
        EXPECT_EQ (item.subMenu != nullptr, item.action == nullptr);
    }
}

TEST_F (MenuBarOverExampleTreeTest, popupListsNodesMadeAtRunTimeByTheirNames)
{
    MenuComponent bar (*processor->menu);
    // ValueTree copies share their data, so children appended here change the menu's own User
    // tree.
    auto userRoot = processor->menu->getCategoryTree (kestrowave::Menu::user);

    // One name has no extension and one ends in ".preset"; the popup shows the second as "Unnamed"
    // and numbers both after the scanned presets, as 03 and 04.
    for (const auto* name : { "Typed Name", "Unnamed.preset" })
    {
        juce::ValueTree made ("preset");
        made.setProperty ("name", name, nullptr);
        userRoot.appendChild (made, nullptr);
    }

    // Rebuilds only the popup, which then picks up the two new nodes.
    bar.loadMenu (false);

    EXPECT_EQ (outlineOf (*entryAt (*bar.presetMenu, "User")->subMenu),
               "~Empty/{}, Nest/{~Inner/{}}, 01.Mine, 02.Pad copy, 03.Typed Name, 04.Unnamed");
}

TEST_F (MenuBarTest, popupEntriesDrawEveryCharacterOfTheirNamesWithItsOwnGlyph)
{
    // All three presets share the untouched state; the third name mixes quotes, brackets, a hash,
    // a comma, a percent sign and a plus sign.
    layOut (folders.factoryFolder(), { "Default.preset", "Bass/Deep.preset", "Rock'n'Roll (Live) #2, 50%+.preset" },
            presetfixture::untouchedStateBytes());
    processor = std::make_unique<PluginAudioProcessor>();
    MenuComponent bar (*processor->menu);

    // The popup is measured with the bar's label look and feel, the one that draws its entries.
    auto& lookAndFeel = bar.labelLookAndFeel;
    const auto font = lookAndFeel.getPopupMenuFont();
    // cell is the width of "0"; the check below places character i at origin + i * cell, so it
    // holds only while every drawn character advances by that same width.
    const auto cell = font.getStringWidthFloat ("0");
    const auto ground = lookAndFeel.findColour (juce::PopupMenu::backgroundColourId);

    for (const juce::String path : { "Factory/Bass/01.Deep", "Factory/01.Rock'n'Roll (Live) #2, 50%+" })
    {
        SCOPED_TRACE (path);
        const auto* entry = entryAt (*bar.presetMenu, path);
        ASSERT_NE (entry, nullptr);
        const auto text = entry->text;

        // Drawn as the open popup draws an entry: as wide as the label, the standard height 50.
        juce::Image picture (juce::Image::RGB, 608, 50, true);
        {
            juce::Graphics g (picture);
            g.fillAll (ground);
            // Drawn active, not highlighted, unticked, without submenu arrow, shortcut, icon or
            // text colour override.
            lookAndFeel.drawPopupMenuItem (g, picture.getBounds(), false, true, false, false, false, text, {}, nullptr, nullptr);
        }

        // A column counts as inked when any of its pixels differs from the background colour.
        std::vector<bool> ink (static_cast<size_t> (picture.getWidth()));

        for (int x = 0; x < picture.getWidth(); ++x)
            for (int y = 0; y < picture.getHeight(); ++y)
                if (picture.getPixelAt (x, y) != ground)
                    ink[static_cast<size_t> (x)] = true;

        // firstInk is the leftmost inked column; a value equal to the width would mean nothing was
        // drawn.
        const auto firstInk = static_cast<int> (std::find (ink.begin(), ink.end(), true) - ink.begin());
        ASSERT_LT (firstInk, picture.getWidth());

        // Each character's own glyph, at height 30, spans these columns of its cell.
        auto extentOf = [&font] (juce::juce_wchar character)
        {
            juce::Path outline;
            // Glyph outlines come at height 1, so their bounds are scaled by the font height to
            // give pixels.
            font.getTypefacePtr()->getOutlineForGlyph (static_cast<int> (character), outline);
            const auto range = outline.getBounds().getHorizontalRange();
            return juce::Range<float> (range.getStart() * font.getHeight(), range.getEnd() * font.getHeight());
        };

        // Cells of one width from where the first glyph's ink begins: every character shows ink
        // where its own glyph has it, and nothing else (a box or a blank would not fit).
        const auto origin = static_cast<float> (firstInk) - extentOf (text[0]).getStart();
        // origin, just above, subtracts the first glyph's own left offset from firstInk, giving
        // the left edge of cell 0; explained marks the columns that some character's window
        // covers.
        std::vector<bool> explained (ink.size());

        for (int i = 0; i < text.length(); ++i)
        {
            // Shifts the glyph's own extent into picture columns: with origin 10 and a cell of 18,
            // character 2 covers its extent moved right by 46.
            const auto extent = extentOf (text[i]) + (origin + static_cast<float> (i) * cell);

            // Only a space may have an empty extent; any other character drawn with no outline
            // fails here.
            if (extent.isEmpty())
            {
                EXPECT_EQ (text[i], ' ') << "character " << i;
                continue;
            }

            // One column of slack on each side absorbs anti-aliasing and rounding; both ends are
            // clamped to the picture.
            const auto from = juce::jmax (0, juce::roundToInt (std::floor (extent.getStart())) - 1);
            const auto to = juce::jmin (picture.getWidth() - 1, juce::roundToInt (std::ceil (extent.getEnd())) + 1);
            int inked = 0;

            for (int x = from; x <= to; ++x)
            {
                // Every column of the window is marked explained, inked or not.
                explained[static_cast<size_t> (x)] = true;
                inked += ink[static_cast<size_t> (x)] ? 1 : 0;
            }

            EXPECT_GT (inked, 0) << "character " << i << " '" << text.substring (i, i + 1) << "'";
        }

        // Ink outside every window is something no character accounts for, such as a replacement
        // box wider than the glyph.
        for (size_t x = 0; x < ink.size(); ++x)
            EXPECT_FALSE (ink[x] && ! explained[x]) << "ink of no character at column " << x;
    }
}

TEST_F (MenuBarOverExampleTreeTest, labelNumbersPresetsAmongTheirPresetSiblings)
{
    using kestrowave::Menu;

    struct Row
    {
        Menu::Category category;
        const char* node; // empty: no current preset
        const char* number;
        const char* name;
        const char* popupEntry; // the same preset in the popup, which numbers sub-folders from 01
    };

    // Two numberings meet here: the label counts presets among their preset siblings, so Deep is
    // 00. beside Sub at 01., while the popup numbers sub-folder entries from 01 (01.Deep); a
    // folder, and no current preset at all, also get a label.
    const Row rows[] = {
        { Menu::factory, "Default.preset", "00.", "Default", "Factory/00.Default" },
        { Menu::factory, "Bass/Deep.preset", "00.", "Deep", "Factory/Bass/01.Deep" },
        { Menu::factory, "Bass/Sub.preset", "01.", "Sub", "Factory/Bass/02.Sub" },
        { Menu::factory, "Lead.preset", "01.", "Lead", "Factory/01.Lead" },
        { Menu::factory, "Bass", "01.", "Bass", nullptr },
        { Menu::artists, "Ambient.preset", "01.", "Ambient", "Artists/01.Ambient" },
        { Menu::artists, "Keys/Soft.preset", "02.", "Soft", "Artists/Keys/02.Soft" },
        { Menu::user, "Pad.preset copy.preset", "02.", "Pad.preset copy", "User/02.Pad copy" },
        { Menu::user, "", "01.", "User", nullptr },
    };

    MenuComponent bar (*processor->menu);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.node);
        // An empty node string stands for no current preset, given as an invalid ValueTree.
        processor->menu->currentPreset = juce::String (row.node).isEmpty() ? juce::ValueTree() : node (row.category, row.node);
        // loadMenu (true) refreshes the label as well as the popup.
        bar.loadMenu (true);

        const auto& label = *bar.presetLabel;
        // getIndexString turns index and isFactory into the prefix, e.g. "00." for Default.
        EXPECT_EQ (kestrowave::Label::getIndexString (label.index, label.isFactory), row.number);
        EXPECT_EQ (label.text, row.name);
        // The label keeps its text both as a field and in the inner label it displays; both must
        // agree.
        EXPECT_EQ (label.label.getText(), row.name);

        if (row.popupEntry != nullptr)
        {
            EXPECT_NE (entryAt (*bar.presetMenu, row.popupEntry), nullptr);
        }
    }
}

TEST_F (MenuBarOverExampleTreeTest, rebuildingThePopupAloneLeavesTheLabel)
{
    MenuComponent bar (*processor->menu);
    processor->menu->currentPreset = node (kestrowave::Menu::factory, "Lead.preset");
    // Puts Lead on the label.
    bar.loadMenu (true);

    processor->menu->currentPreset = node (kestrowave::Menu::user, "Mine.preset");
    // Changes the current node but rebuilds only the popup, so the label must still name Lead.
    bar.loadMenu (false);

    EXPECT_EQ (bar.presetLabel->text, "Lead");
    // Lead is index 1 of the Factory root, after Default at 0.
    EXPECT_EQ (bar.presetLabel->index, 1);
    EXPECT_TRUE (bar.presetLabel->isFactory);
}

TEST_F (MenuBarOverExampleTreeTest, choosingAnEntryLoadsItsPresetAndRefreshesTheLabel)
{
    using kestrowave::Menu;

    struct Row
    {
        const char* entry;
        Menu::Category category;
        const char* node;
        int presetNumber;
        const char* labelName;
    };

    // presetNumber follows the write order of layOutPresets: Default 1, Deep 2, Soft 7, Pad copy
    // 9.
    const Row rows[] = {
        { "Factory/Bass/01.Deep", Menu::factory, "Bass/Deep.preset", 2, "Deep" },
        { "Artists/Keys/02.Soft", Menu::artists, "Keys/Soft.preset", 7, "Soft" },
        { "User/02.Pad copy", Menu::user, "Pad.preset copy.preset", 9, "Pad.preset copy" },
        { "Factory/00.Default", Menu::factory, "Default.preset", 1, "Default" },
    };

    MenuComponent bar (*processor->menu);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.entry);
        const auto* entry = entryAt (*bar.presetMenu, row.entry);
        ASSERT_NE (entry, nullptr);
        ASSERT_NE (entry->action, nullptr);

        // The framework runs a copy of the action once the popup has closed.
        const auto action = entry->action;
        // Calling the copy runs the action as the framework would, with no popup on screen.
        action();

        // The chosen node becomes current and its file is applied, so the gain heard is that
        // preset's.
        EXPECT_EQ (processor->menu->currentPreset, node (row.category, row.node));
        EXPECT_FLOAT_EQ (parameterValue (processor->parameterState, "GAIN_BOTTOM"), gainOf (row.presetNumber));
        // The label drops only the last ".preset", keeping the one inside "Pad.preset copy".
        EXPECT_EQ (bar.presetLabel->text, row.labelName);
        // The popup is rebuilt after a choice, yet the same entry is still reachable.
        EXPECT_NE (entryAt (*bar.presetMenu, row.entry), nullptr);
    }
}

TEST_F (MenuBarOverExampleTreeTest, anEntryChosenAfterTheBarHasGoneDoesNothing)
{
    auto bar = std::make_unique<MenuComponent> (*processor->menu);
    // The action is copied out while the bar still lives.
    const auto action = entryAt (*bar->presetMenu, "Factory/Bass/01.Deep")->action;
    const auto currentBefore = processor->menu->currentPreset;
    const auto gainBefore = parameterValue (processor->parameterState, "GAIN_BOTTOM");

    bar.reset();
    // Fired after the bar is gone, it changes neither the current node nor the gain.
    action();

    EXPECT_EQ (processor->menu->currentPreset, currentBefore);
    EXPECT_FLOAT_EQ (parameterValue (processor->parameterState, "GAIN_BOTTOM"), gainBefore);
}

TEST_F (MenuBarOverExampleTreeTest, barsComeAndGoWithoutHarm)
{
    // Each bar decodes through the image cache, attaches, builds its popup and lets it all go.
    for (int i = 0; i < 20; ++i)
    {
        // Twenty bars in turn over one menu, each torn down at the end of its iteration.
        MenuComponent bar (*processor->menu);
        bar.loadMenu (true);
        bar.loadMenu (false);
    }

    MenuComponent bar (*processor->menu);
    // A bar built after all of them still gets its full size.
    EXPECT_EQ (bar.getBounds(), juce::Rectangle<int> (0, 0, 1163, 49));
}

//==============================================================================
namespace
{
/** The desktop components that were not there before, such as an open popup menu. */
juce::Array<juce::Component*> newOnDesktop (const juce::Array<juce::Component*>& before)
{
    // Compares pointers only: any component present in before is left out.
    juce::Array<juce::Component*> added;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (! before.contains (desktop.getComponent (i)))
            added.add (desktop.getComponent (i));

    return added;
}

juce::Array<juce::Component*> onDesktop()
{
    // With an empty list every desktop component counts as new.
    return newOnDesktop ({});
}

bool pumpUntil (const std::function<bool()>& condition)
{
    // Runs the message loop until condition holds; the result says whether it did.
    return messageloop::runUntil (condition, 3000, 5);
}
} // namespace

TEST_F (MenuBarOverExampleTreeTest, popupOpensOnBlackAndGoesWithTheBar)
{
    auto bar = std::make_unique<MenuComponent> (*processor->menu);
    // The bar must be on the desktop so its label can serve as the popup's target on screen.
    bar->setTopLeftPosition (100, 100);
    bar->addToDesktop (0);
    bar->setVisible (true);

    // Taken just before the popup is asked for, so the only new component afterwards is the popup.
    const auto before = onDesktop();
    // showMenuAsync returns at once; the popup window appears only as the message loop runs.
    bar->presetMenu->showMenuAsync (juce::PopupMenu::Options().withTargetComponent (bar->presetLabel.get()));
    // Exactly one new desktop component must appear.
    ASSERT_TRUE (pumpUntil ([&before] { return newOnDesktop (before).size() == 1; }));

    auto* popup = newOnDesktop (before).getFirst();
    const auto picture = popup->createComponentSnapshot (popup->getLocalBounds());
    int black = 0;

    // Counts opaque pure black pixels only; more than half of the popup must be black.
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
            if (picture.getPixelAt (x, y) == juce::Colour (0xff000000))
                ++black;

    // The framework's own ground is a dark blue-grey; ours is black behind everything but the text.
    EXPECT_GT (black, picture.getWidth() * picture.getHeight() / 2);

    // The popup follows its target away, and nothing it holds outlives the bar.
    bar.reset();
    // Destroying the bar must take the open popup with it: the loop runs until no new component is
    // left on the desktop.
    EXPECT_TRUE (pumpUntil ([&before] { return newOnDesktop (before).isEmpty(); }));
}
