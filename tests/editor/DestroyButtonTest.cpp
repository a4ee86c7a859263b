/*
 * Tests the destroy switch component against a processor built fresh for each test. Its image
 * button must cover the whole 70 x 36 area and toggle itself, and its picture must be pale or red
 * according to the DESTROY parameter and the pressed state. A press and release anywhere inside
 * must flip the parameter. Pictures are judged by rendering the component and counting pixels that
 * differ from a reference made by scaling the artwork the same way, so small rendering differences
 * still match.
 */
#include "BinaryData.h"
#include "PluginEditor.h"
#include "TestFolders.h"
#include "WindowParts.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
enum class Picture
{
    pale,
    red
};

// Any value other than pale gives "red"; these names are what shownPicture reports and the tests
// compare, so a failure prints readable names.
const char* nameOf (Picture picture) { return picture == Picture::pale ? "pale" : "red"; }

/** The picture fitted into the 70 x 36 button with its proportions kept and centred: 107 x 64
    scaled by 36 / 64 is 60.2 wide, so 60 x 36 with 5 px free at either side. */
juce::Image expectedButton (Picture picture)
{
    const auto source = picture == Picture::pale
                          ? juce::ImageFileFormat::loadFrom (BinaryData::destroy_off_png, BinaryData::destroy_off_pngSize)
                          : juce::ImageFileFormat::loadFrom (BinaryData::destroy_on_png, BinaryData::destroy_on_pngSize);
    juce::Image image (juce::Image::ARGB, 70, 36, true);
    juce::Graphics g (image);
    // The source rectangle is the whole 107 x 64 artwork; the destination starts at x 5 and is 60
    // x 36.
    g.drawImage (source, 5, 0, 60, 36, 0, 0, 107, 64);
    return image;
}

/** The picture the button shows: whichever of the two it matches closely, or "neither". */
std::string shownPicture (juce::Component& button)
{
    const auto shown = windowparts::render (button);

    // A picture passes when pixelsDifferingBeyond, with a threshold of 8, returns 20 or fewer.
    // Pale is tried first, so if both references were within that bound pale would be reported.
    for (auto picture : { Picture::pale, Picture::red })
        if (windowparts::pixelsDifferingBeyond (shown, expectedButton (picture), 8) <= 20)
            return nameOf (picture);

    return "neither";
}

// The event and originating component are both the target, the mouse-down position and time equal
// the event's, there is one click and no drag; the tests call the handlers with it directly.
juce::MouseEvent mouseEventOn (juce::Component& target, juce::Point<float> position, juce::ModifierKeys modifiers)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), position, modifiers, juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY,
             &target, &target, now, position, now, 1, false };
}

class DestroyButtonTest : public testing::Test
{
protected:
    DestroyButtonTest() { component.setSize (70, 36); }

    juce::ImageButton& imageButton() { return *dynamic_cast<juce::ImageButton*> (component.getChildComponent (0)); }

    // DESTROY is treated as a switch: any plain value from 0.5 up counts as on.
    bool destroyIsOn() { return windowparts::plainValue (processor, "DESTROY") >= 0.5f; }

    // Members are built in this order and destroyed in reverse, so the button goes before the
    // processor it was given.
    TestFolders folders;
    PluginAudioProcessor processor;
    DestroyButton component { processor };
};
} // namespace

TEST_F (DestroyButtonTest, theImageButtonFillsTheComponent)
{
    ASSERT_EQ (component.getNumChildComponents(), 1);
    ASSERT_NE (dynamic_cast<juce::ImageButton*> (component.getChildComponent (0)), nullptr);
    EXPECT_EQ (imageButton().getBounds(), juce::Rectangle<int> (0, 0, 70, 36));
    EXPECT_TRUE (imageButton().getClickingTogglesState());
}

TEST_F (DestroyButtonTest, thePictureFollowsDestroyModeAndThePressedButton)
{
    struct Row
    {
        const char* name;
        bool destroyOn;
        juce::Button::ButtonState mouse;
        Picture expected;
    };

    // Off shows pale until held down, when it already shows red; on shows red in every mouse
    // state.
    const Row rows[] = {
        { "off, mouse elsewhere", false, juce::Button::buttonNormal, Picture::pale },
        { "off, mouse over", false, juce::Button::buttonOver, Picture::pale },
        { "off, held down", false, juce::Button::buttonDown, Picture::red },
        { "on, mouse elsewhere", true, juce::Button::buttonNormal, Picture::red },
        { "on, mouse over", true, juce::Button::buttonOver, Picture::red },
        { "on, held down", true, juce::Button::buttonDown, Picture::red },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The host changes destroy mode; the button follows without a click.
        windowparts::setFromHost (processor, "DESTROY", row.destroyOn ? 1.0f : 0.0f);
        // Forces the mouse state without any event, so only the drawing is exercised.
        imageButton().setState (row.mouse);

        EXPECT_EQ (shownPicture (component), nameOf (row.expected));
        // Back to normal so the next row does not start from this row's held or hovered state.
        imageButton().setState (juce::Button::buttonNormal);
    }
}

TEST_F (DestroyButtonTest, aWindowOpenedInDestroyModeShowsRedAtOnce)
{
    // Set before the button exists, so the red picture must come from what the button reads while
    // being built, not from a later change.
    windowparts::setFromHost (processor, "DESTROY", 1.0f);
    DestroyButton opened (processor);
    opened.setSize (70, 36);

    EXPECT_EQ (shownPicture (opened), "red");
}

TEST_F (DestroyButtonTest, aClickAnywhereOnTheButtonFlipsDestroyMode)
{
    struct Row
    {
        const char* name;
        juce::Point<float> where;
        bool before;
        Picture whileHeld;
        bool after;
        Picture afterRelease;
    };

    // The transparent margin and corners take clicks like the plate.
    const Row rows[] = {
        { "plate, off to on", { 35.0f, 18.0f }, false, Picture::red, true, Picture::red },
        { "plate, on to off", { 35.0f, 18.0f }, true, Picture::red, false, Picture::pale },
        { "transparent corner, off to on", { 1.0f, 1.0f }, false, Picture::red, true, Picture::red },
        { "side margin, on to off", { 68.0f, 30.0f }, true, Picture::red, false, Picture::pale },
    };

    auto& button = imageButton();
    // Mouse handling is public on the component, as JUCE's input path calls it.
    juce::Component& asComponent = button;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        windowparts::setFromHost (processor, "DESTROY", row.before ? 1.0f : 0.0f);
        // The point must be one the component accepts, so the hand-made press reaches the button
        // just as a real click there would.
        ASSERT_TRUE (asComponent.hitTest (static_cast<int> (row.where.x), static_cast<int> (row.where.y)));

        asComponent.mouseDown (mouseEventOn (button, row.where, juce::ModifierKeys::leftButtonModifier));
        EXPECT_EQ (shownPicture (component), nameOf (row.whileHeld));
        EXPECT_EQ (destroyIsOn(), row.before) << "a press alone changes nothing";

        // A release with no buttons held completes the click; it must flip both the parameter and
        // the button's toggle state.
        asComponent.mouseUp (mouseEventOn (button, row.where, {}));
        EXPECT_EQ (destroyIsOn(), row.after);
        EXPECT_EQ (button.getToggleState(), row.after);
        // Clears any mouse state left by the synthetic events, so the picture checked next depends
        // on DESTROY alone.
        button.setState (juce::Button::buttonNormal);
        EXPECT_EQ (shownPicture (component), nameOf (row.afterRelease));
    }
}
