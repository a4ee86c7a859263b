#include "kestrowave_label.h"
#include "MessageLoop.h"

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
        window.toFront (true);
        EXPECT_TRUE (pumpUntil ([this] { return window.getPeer()->isFocused(); }));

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

TEST (PresetLabelFont, theEmbeddedSevenSegmentFaceIsMadeOnceAndIsMonospaced)
{
    const auto typeface = LabelLookAndFeel::getDigitalFont();
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface.get(), LabelLookAndFeel::getDigitalFont().get());
    EXPECT_TRUE (typeface->getName().startsWith ("DSEG7"));

    LabelLookAndFeel lookAndFeel;
    juce::Label plain;

    for (const auto& font : { lookAndFeel.getPopupMenuFont(), lookAndFeel.getLabelFont (plain) })
    {
        EXPECT_FLOAT_EQ (font.getHeight(), 30.0f);
        EXPECT_EQ (font.getTypefacePtr().get(), typeface.get());

        // Every digit and letter advances by the same width, so numbers line up.
        const auto width = font.getStringWidthFloat ("8");
        EXPECT_GT (width, 0.0f);

        for (const auto* text : { "0", "1", "7", "A", "b", "L" })
            EXPECT_FLOAT_EQ (font.getStringWidthFloat (text), width) << text;
    }

    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::backgroundColourId), juce::Colour (0xff000000));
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
