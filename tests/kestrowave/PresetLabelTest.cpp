#include "kestrowave_label.h"
#include "MessageLoop.h"
#include "XScreenshot.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using kestrowave::Label;
using kestrowave::LabelLookAndFeel;

namespace
{
const juce::Colour ground { 0xff0e0e0e };

struct Notification
{
    int index;
    juce::String name;
};

class RecordingListener : public Label::Listener
{
public:
    void labelNameChange (int index, juce::String name) override { received.push_back ({ index, name }); }

    std::vector<Notification> received;
};

juce::Font displayFont()
{
    LabelLookAndFeel lookAndFeel;
    juce::Label plain;
    return lookAndFeel.getLabelFont (plain);
}

/** A character's outline in the display font at height 30, origin on the baseline. */
juce::Path outlineAtHeight30 (juce::juce_wchar character)
{
    juce::Path outline;
    LabelLookAndFeel::getDigitalFont()->getOutlineForGlyph (static_cast<int> (character), outline);
    outline.applyTransform (juce::AffineTransform::scale (30.0f));
    return outline;
}

/** The text in red on the ground, drawn in the display font as the label draws its number. */
juce::Image drawnAlone (const juce::String& text)
{
    juce::Image image (juce::Image::RGB, 80, 40, true);
    juce::Graphics g (image);
    g.fillAll (ground);
    g.setFont (displayFont());
    g.setColour (juce::Colours::red);
    g.drawSingleLineText (text, 4, 30);
    return image;
}

bool hasInk (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) != ground)
                return true;

    return false;
}

/** Runs the message loop in short turns until the condition holds, for a bounded number of turns. */
bool pumpUntil (const std::function<bool()>& condition)
{
    return messageloop::runUntil (condition, 3000, 5);
}

/** A label at the size the menu bar gives it, in a focused window beside another control that
    can take the focus, showing a preset as the menu bar's refresh does. */
class PresetLabelTest : public testing::Test
{
protected:
    PresetLabelTest()
    {
        label.setBounds (856, 31, 608, 40);
        elsewhere.setWantsKeyboardFocus (true);
        elsewhere.setBounds (10, 60, 100, 30);
        window.addAndMakeVisible (label);
        window.addAndMakeVisible (elsewhere);
        window.setBounds (100, 100, 1200, 100);
        window.addToDesktop (0);
        window.setVisible (true);

        // The window manager acts on a request to activate a window only once it has taken the
        // window; one that comes sooner (while it is still starting, on a busy machine) is lost.
        // So the request is made again, every 100 ms, until the manager names the window active,
        // the X server gives it the focus and JUCE has taken that focus in: nothing moves the
        // focus after that.
        const auto handle = static_cast<unsigned long> (reinterpret_cast<juce::pointer_sized_uint> (window.getPeer()->getNativeHandle()));
        int check = 0;
        EXPECT_TRUE (pumpUntil ([this, handle, &check]
        {
            if (window.getPeer()->isFocused() && window.hasKeyboardFocus (true) && xscreen::activeWindow() == handle)
                return true;

            if (check++ % 20 == 0)
                window.toFront (true);

            return false;
        }));

        label.addListener (&listener);
        show (3, "Bass", false);
    }

    void show (int index, const juce::String& name, bool isFactory)
    {
        label.index = index;
        label.text = name;
        label.isFactory = isFactory;
        label.label.setText (name, juce::dontSendNotification);
    }

    juce::MouseEvent clickOnName (int numberOfClicks)
    {
        const juce::Point<float> position { 40.0f, 20.0f };
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys(),
                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                 juce::MouseInputSource::defaultTiltY, &label.label, &label.label, now, position, now,
                 numberOfClicks, false };
    }

    juce::TextEditor& openEditor()
    {
        // Through the component's public entry, as the mouse dispatch reaches it.
        static_cast<juce::Component&> (label.label).mouseDoubleClick (clickOnName (2));
        auto* editor = label.label.getCurrentTextEditor();
        EXPECT_NE (editor, nullptr);

        // Typing happens with the editor focused; text changed without focus would commit at once.
        EXPECT_TRUE (pumpUntil ([editor] { return editor->hasKeyboardFocus (false); }));
        return *editor;
    }

    /** Return and Escape reach the label through a message, once the loop turns. */
    void closeWith (juce::TextEditor& editor, int key)
    {
        editor.keyPressed (juce::KeyPress (key));

        pumpUntil ([this] { return label.label.getCurrentTextEditor() == nullptr; });
    }

    /** Keys as a keyboard delivers them: one character at a time. */
    static void type (juce::TextEditor& editor, const juce::String& characters)
    {
        for (const auto character : characters)
            editor.keyPressed (juce::KeyPress (0, juce::ModifierKeys(), character));
    }

    juce::Component window;
    Label label;
    juce::TextButton elsewhere;
    RecordingListener listener;
};
} // namespace

TEST (PresetLabelNumbering, factoryCountsFromZeroOthersFromOneWithAtLeastTwoDigits)
{
    struct Row
    {
        int index;
        bool isFactory;
        const char* expected;
    };

    const Row rows[] = {
        { 0, true, "00." }, { 0, false, "01." }, { 8, true, "08." }, { 8, false, "09." },
        { 9, true, "09." }, { 9, false, "10." }, { 10, true, "10." }, { 99, false, "100." },
        { 123, true, "123." },
    };

    for (const auto& row : rows)
        EXPECT_EQ (Label::getIndexString (row.index, row.isFactory), row.expected) << row.index << " " << row.isFactory;
}

TEST (PresetLabelFont, theEmbeddedSevenSegmentFaceIsMadeOnceAndUsedAtHeight30)
{
    const auto typeface = LabelLookAndFeel::getDigitalFont();
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface.get(), LabelLookAndFeel::getDigitalFont().get());
    EXPECT_EQ (typeface->getName(), "Marlune Segments");

    LabelLookAndFeel lookAndFeel;
    juce::Label plain;

    for (const auto& font : { lookAndFeel.getPopupMenuFont(), lookAndFeel.getLabelFont (plain) })
    {
        EXPECT_FLOAT_EQ (font.getHeight(), 30.0f);
        EXPECT_EQ (font.getTypefacePtr().get(), typeface.get());
    }

    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::backgroundColourId), juce::Colour (0xff000000));
}

TEST (PresetLabelFont, everyPrintableAsciiCharacterTakesOneNarrowCellWithAGlyphOfItsOwn)
{
    const auto font = displayFont();
    const auto cell = font.getStringWidthFloat ("0");

    // The number starts at the inset, 608 * 0.015 = 9, and the name's first letter at the inner
    // label's 608 * 0.08 = 49 plus the label border of 5: "00." to "99." need three cells in 45 px.
    EXPECT_GT (cell, 0.0f);
    EXPECT_LT (3.0f * cell, 54.0f - 9.0f);

    juce::String all;

    for (juce::juce_wchar character = 0x20; character < 0x7f; ++character)
    {
        const auto text = juce::String::charToString (character);
        all << text;
        EXPECT_FLOAT_EQ (font.getStringWidthFloat (text), cell) << text;

        // The face's missing glyph is blank, so ink means the character's own glyph; and the ink
        // stays inside the character's cell, so neighbours never touch.
        const auto outline = outlineAtHeight30 (character);

        if (character == ' ')
        {
            EXPECT_TRUE (outline.isEmpty());
            continue;
        }

        ASSERT_FALSE (outline.isEmpty()) << text;
        const auto bounds = outline.getBounds();
        EXPECT_GT (bounds.getX(), 0.0f) << text;
        EXPECT_LT (bounds.getRight(), cell) << text;
        EXPECT_GT (bounds.getY(), -font.getAscent()) << text;
        EXPECT_LT (bounds.getBottom(), font.getDescent()) << text;
    }

    // No kerning or ligature changes a row of them.
    EXPECT_FLOAT_EQ (font.getStringWidthFloat (all), 95.0f * cell);

    // The ten digits are ten different forms.
    for (char first = '0'; first <= '9'; ++first)
        for (char second = static_cast<char> (first + 1); second <= '9'; ++second)
            EXPECT_FALSE (outlineAtHeight30 (first) == outlineAtHeight30 (second)) << first << " " << second;
}

TEST (PresetLabelFont, latin1LettersWithAccentsDrawAsTheirBaseLetter)
{
    const std::pair<juce::juce_wchar, char> letters[] = {
        { 0xc0, 'A' }, { 0xc5, 'A' }, { 0xc7, 'C' }, { 0xc9, 'E' }, { 0xd1, 'N' }, { 0xd6, 'O' }, { 0xd8, 'O' },
        { 0xdc, 'U' }, { 0xe0, 'a' }, { 0xe7, 'c' }, { 0xe9, 'e' }, { 0xef, 'i' }, { 0xf0, 'd' }, { 0xf1, 'n' },
        { 0xf6, 'o' }, { 0xf8, 'o' }, { 0xfc, 'u' }, { 0xfd, 'y' }, { 0xff, 'y' },
    };

    for (const auto& [accented, base] : letters)
    {
        const auto outline = outlineAtHeight30 (accented);
        EXPECT_FALSE (outline.isEmpty()) << accented;
        EXPECT_TRUE (outline == outlineAtHeight30 (base)) << accented << " should look like " << base;
    }
}

TEST (PresetLabelFont, aCharacterTheFaceLacksLeavesABlankCell)
{
    const auto font = displayFont();
    ASSERT_TRUE (hasInk (drawnAlone ("8")));

    // Euro sign, a CJK ideograph, AE ligature, multiplication sign, an emoji, a control character.
    for (const juce::juce_wchar lacking : { 0x20ac, 0x4e2d, 0xc6, 0xd7, 0x1f600, 0x07 })
    {
        const auto text = juce::String::charToString (lacking);
        EXPECT_FLOAT_EQ (font.getStringWidthFloat (text), font.getStringWidthFloat (" ")) << static_cast<int> (lacking);
        EXPECT_TRUE (outlineAtHeight30 (lacking).isEmpty()) << static_cast<int> (lacking);

        EXPECT_FALSE (hasInk (drawnAlone (text))) << static_cast<int> (lacking);
    }
}

TEST_F (PresetLabelTest, layoutPutsTheNameRightOfTheNumberStrip)
{
    EXPECT_EQ (label.label.getBounds(), juce::Rectangle<int> (49, 0, 608, 40));
    EXPECT_EQ (label.getTransform(), juce::AffineTransform::scale (0.5f));

    // A double-click left of the name lands on the outer component, which opens nothing.
    EXPECT_EQ (label.getComponentAt (20, 20), &label);
    EXPECT_EQ (label.getComponentAt (60, 20), &label.label);
}

TEST_F (PresetLabelTest, numberAndNameAreRedOnTheDarkGround)
{
    const auto picture = label.createComponentSnapshot (label.getLocalBounds());
    EXPECT_EQ (picture.getPixelAt (1, 1), ground);
    EXPECT_EQ (picture.getPixelAt (604, 38), ground);

    auto redColumns = [&picture] (int fromX, int toX)
    {
        int count = 0;

        for (int x = fromX; x < toX; ++x)
            for (int y = 0; y < picture.getHeight(); ++y)
                if (const auto pixel = picture.getPixelAt (x, y); pixel.getRed() > 200 && pixel.getGreen() < 60)
                {
                    ++count;
                    break;
                }

        return count;
    };

    // The number starts at the inset of 9 and the name right of the strip.
    EXPECT_EQ (redColumns (0, 9), 0);
    EXPECT_GT (redColumns (9, 49), 0);
    EXPECT_GT (redColumns (49, 608), 0);

    // Nothing but the ground where no text is drawn.
    show (3, "", false);
    const auto numberOnly = label.createComponentSnapshot (label.getLocalBounds());

    for (int x = 60; x < 608; x += 7)
        for (int y = 0; y < 40; y += 3)
            ASSERT_EQ (numberOnly.getPixelAt (x, y), ground) << x << ", " << y;
}

TEST_F (PresetLabelTest, everyNumberUpTo999StaysLeftOfTheNameWithPlainGroundBetween)
{
    struct Row
    {
        int index;
        bool isFactory;
        const char* number;
    };

    const Row rows[] = {
        { 0, true, "00." }, { 0, false, "01." }, { 9, false, "10." }, { 88, true, "88." },
        { 98, false, "99." }, { 99, false, "100." }, { 998, false, "999." },
    };

    // Where the name's first letter may begin: the inner label's place plus its border.
    const auto nameStart = label.label.getX() + label.label.getBorderSize().getLeft();
    ASSERT_EQ (nameStart, 54);

    auto columnHasInk = [] (const juce::Image& picture, int x)
    {
        for (int y = 0; y < picture.getHeight(); ++y)
            if (picture.getPixelAt (x, y) != ground)
                return true;

        return false;
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.number);
        ASSERT_EQ (Label::getIndexString (row.index, row.isFactory), row.number);

        show (row.index, "", row.isFactory);
        const auto numberOnly = label.createComponentSnapshot (label.getLocalBounds());

        int firstInk = -1, lastInk = -1;

        for (int x = 0; x < numberOnly.getWidth(); ++x)
            if (columnHasInk (numberOnly, x))
                lastInk = x, firstInk = firstInk < 0 ? x : firstInk;

        EXPECT_GE (firstInk, 9);
        EXPECT_LT (lastInk, nameStart);

        for (const auto* name : { "Default", "Unnamed", "8ass" })
        {
            SCOPED_TRACE (name);
            show (row.index, name, row.isFactory);
            const auto withName = label.createComponentSnapshot (label.getLocalBounds());

            // The name leaves the number's columns and the column after them untouched, and
            // begins no further left than its own place.
            for (int x = 0; x <= lastInk + 1; ++x)
                for (int y = 0; y < withName.getHeight(); ++y)
                    ASSERT_EQ (withName.getPixelAt (x, y), numberOnly.getPixelAt (x, y)) << x << ", " << y;

            EXPECT_FALSE (columnHasInk (withName, lastInk + 1));

            int nameInk = lastInk + 1;
            while (nameInk < withName.getWidth() && ! columnHasInk (withName, nameInk))
                ++nameInk;

            EXPECT_GE (nameInk, nameStart);
            EXPECT_LT (nameInk, nameStart + 4);
        }
    }
}

TEST_F (PresetLabelTest, singleClickEditsNothingDoubleClickOpensTheWholeNameSelected)
{
    auto& name = static_cast<juce::Component&> (label.label);
    name.mouseDown (clickOnName (1));
    name.mouseUp (clickOnName (1));
    EXPECT_EQ (label.label.getCurrentTextEditor(), nullptr);

    auto& editor = openEditor();
    EXPECT_EQ (editor.getText(), "Bass");
    EXPECT_EQ (editor.getHighlightedRegion(), juce::Range<int> (0, 4));
    EXPECT_EQ (editor.findColour (juce::TextEditor::focusedOutlineColourId), ground);
    EXPECT_EQ (editor.findColour (juce::TextEditor::highlightColourId), ground);
    EXPECT_FLOAT_EQ (editor.getFont().getHeight(), 30.0f);
    EXPECT_EQ (editor.getFont().getTypefacePtr().get(), LabelLookAndFeel::getDigitalFont().get());
}

TEST_F (PresetLabelTest, editorTakesUpToTwentyLettersAndDigitsOnly)
{
    struct Row
    {
        const char* name;
        juce::String typed;
        juce::String expected;
    };

    const Row rows[] = {
        { "capital and small W", "Wave wow", "Wavewow" },
        { "letters and digits", "Bass2", "Bass2" },
        { "space, hyphen, underscore", "a b-c_d", "abcd" },
        { "punctuation", "x.y/z:!", "xyz" },
        { "accented letters", juce::CharPointer_UTF8 ("caf\xc3\xa9 \xc3\x89t\xc3\xa9"), "caft" },
        { "a 21st character", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRST" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto& editor = openEditor();
        type (editor, row.typed);
        EXPECT_EQ (editor.getText(), row.expected);

        // Pasted text goes through the same filter.
        editor.setHighlightedRegion ({ 0, editor.getTotalNumChars() });
        editor.insertTextAtCaret (row.typed);
        EXPECT_EQ (editor.getText(), row.expected);

        closeWith (editor, juce::KeyPress::escapeKey);
        EXPECT_EQ (label.label.getCurrentTextEditor(), nullptr);
    }
}

TEST_F (PresetLabelTest, aNameFromAFileIsShownUnfilteredInTheEditor)
{
    for (const auto* name : { "Wide Pad", "Pad.preset copy", "A name that is longer than twenty" })
    {
        show (0, name, false);
        auto& editor = openEditor();
        EXPECT_EQ (editor.getText(), name);
        closeWith (editor, juce::KeyPress::escapeKey);
    }
}

TEST_F (PresetLabelTest, returnCommitsAChangedNameWithTheShownIndexEscapeDiscards)
{
    struct Row
    {
        const char* name;
        int shownIndex;
        juce::String typed; // "\b" clears the name
        int key;
        juce::String expectedText;
        std::vector<Notification> expectedNotifications;
    };

    const Row rows[] = {
        { "return commits", 3, "Wave", juce::KeyPress::returnKey, "Wave", { { 3, "Wave" } } },
        { "index as shown at the commit", 7, "Lead2", juce::KeyPress::returnKey, "Lead2", { { 7, "Lead2" } } },
        { "escape discards", 3, "Wave", juce::KeyPress::escapeKey, "Bass", {} },
        { "same name: nothing to tell", 3, "Bass", juce::KeyPress::returnKey, "Bass", {} },
        { "an empty name is passed on", 4, "\b", juce::KeyPress::returnKey, "", { { 4, "" } } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        show (row.shownIndex, "Bass", false);
        listener.received.clear();

        auto& editor = openEditor();

        if (row.typed == "\b")
            editor.keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey));
        else
            type (editor, row.typed);

        closeWith (editor, row.key);

        EXPECT_EQ (label.label.getCurrentTextEditor(), nullptr);
        EXPECT_EQ (label.label.getText(), row.expectedText);
        EXPECT_EQ (label.text, row.expectedText);
        EXPECT_EQ (label.index, row.shownIndex);

        ASSERT_EQ (listener.received.size(), row.expectedNotifications.size());

        for (size_t i = 0; i < listener.received.size(); ++i)
        {
            EXPECT_EQ (listener.received[i].index, row.expectedNotifications[i].index);
            EXPECT_EQ (listener.received[i].name, row.expectedNotifications[i].name);
        }
    }
}

TEST_F (PresetLabelTest, aListenerAddedTwiceHearsOnce)
{
    label.addListener (&listener);

    auto& editor = openEditor();
    type (editor, "Keys");
    closeWith (editor, juce::KeyPress::returnKey);

    ASSERT_EQ (listener.received.size(), 1u);
    EXPECT_EQ (listener.received[0].name, "Keys");
}

TEST_F (PresetLabelTest, movingTheFocusElsewhereCommitsLikeReturn)
{
    auto& editor = openEditor();
    type (editor, "Keys2");

    elsewhere.grabKeyboardFocus();
    EXPECT_TRUE (pumpUntil ([this] { return label.label.getCurrentTextEditor() == nullptr; }));

    EXPECT_EQ (label.label.getText(), "Keys2");
    ASSERT_EQ (listener.received.size(), 1u);
    EXPECT_EQ (listener.received[0].index, 3);
    EXPECT_EQ (listener.received[0].name, "Keys2");
}
