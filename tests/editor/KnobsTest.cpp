/*
 * Tests the panel of eight rotary knobs and its KnobLookAndFeel. Each knob's place in a 1163 x 242
 * panel and its two-way link to its parameter are checked. The drawn pointer dot must land at the
 * angle expected for the knob's position, and the look-and-feel's 170 px picture must be scaled to
 * the knob's area and kept. Double-click or alt-click must reset a knob to its default while the
 * host sees a matching gesture. Expected dot angles come from a fixed unturned angle plus the
 * slider position times the knob's travel, and windowparts helpers find the dot in a rendered
 * image.
 */
#include "Knobs.h"
#include "TestFolders.h"
#include "WindowParts.h"

#include <gtest/gtest.h>

#include <cmath>

using windowparts::knobParameters;
using windowparts::numKnobs;

namespace
{
// The editor window's size; the panel is given it so knob bounds come out in window coordinates.
constexpr int windowWidth = 1163, windowHeight = 242;

// The picture's pointer dot: 53 px from the centre of the 170 px picture, at 209 degrees
// clockwise from straight up when unturned; the knob turns 0.83 of a full turn.
constexpr double dotDistanceInPicture = 53.0, pictureSize = 170.0;
// The travel is 298.8 degrees.
constexpr double unturnedDotDegrees = 209.0, travelDegrees = 0.83 * 360.0;

// E.g. position 0.5 gives 209 + 149.4 = 358.4 degrees; position 1 gives 507.8, which the wrap
// brings to 147.8.
double expectedDotDegrees (double sliderPos)
{
    return std::fmod (unturnedDotDegrees + sliderPos * travelDegrees, 360.0);
}

// The smaller way round the circle: 359 and 1 differ by 358 one way and 2 the other, so the result
// is 2.
double angleBetween (double a, double b)
{
    const auto difference = std::fmod (std::abs (a - b), 360.0);
    return juce::jmin (difference, 360.0 - difference);
}

// The child index equals the knob index; the first test asserts that each child is a Slider.
juce::Slider& knobAt (Knobs& panel, int index) { return *dynamic_cast<juce::Slider*> (panel.getChildComponent (index)); }

class KnobsTest : public testing::Test
{
protected:
    // Sized like the window so each knob gets its real bounds.
    KnobsTest() { panel.setSize (windowWidth, windowHeight); }

    TestFolders folders;
    PluginAudioProcessor processor;
    Knobs panel { processor };
};

/** A mouse event on a knob as JUCE's input handling delivers it. */
juce::MouseEvent mouseEventOn (juce::Slider& knob, juce::ModifierKeys modifiers, int clicks)
{
    // The event sits at the knob's centre. clicks sets the click count, so a double-click can be
    // built from two presses.
    const auto centre = knob.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), centre, modifiers, juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY,
             &knob, &knob, now, centre, now, clicks, false };
}

/** Records the host's view of gestures on one parameter. */
struct GestureRecorder : juce::AudioProcessorListener
{
    explicit GestureRecorder (int index) : parameterIndex (index) {}
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    // Only gestures on the chosen parameter index are counted; value changes are ignored.
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begun += index == parameterIndex ? 1 : 0; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ended += index == parameterIndex ? 1 : 0; }
    int parameterIndex, begun = 0, ended = 0;
};
} // namespace

TEST_F (KnobsTest, eightRotaryKnobsSitInTheirPlacesAttachedToTheirParameters)
{
    const juce::Rectangle<int> expectedBounds[numKnobs] = {
        { 108, 103, 116, 85 }, { 212, 103, 116, 85 }, { 318, 103, 116, 85 }, { 419, 103, 116, 85 },
        { 628, 103, 116, 85 }, { 732, 103, 116, 85 }, { 838, 103, 116, 85 }, { 938, 103, 116, 85 },
    };

    ASSERT_EQ (panel.getNumChildComponents(), numKnobs);

    for (int i = 0; i < numKnobs; ++i)
    {
        const auto& parameter = knobParameters[static_cast<size_t> (i)];
        SCOPED_TRACE (parameter.id);
        auto* knob = dynamic_cast<juce::Slider*> (panel.getChildComponent (i));
        ASSERT_NE (knob, nullptr);

        EXPECT_EQ (knob->getBounds(), expectedBounds[i]);
        EXPECT_EQ (knob->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knob->getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_NE (dynamic_cast<KnobLookAndFeel*> (&knob->getLookAndFeel()), nullptr);
        EXPECT_FLOAT_EQ (static_cast<float> (knob->getMinimum()), parameter.start);
        EXPECT_FLOAT_EQ (static_cast<float> (knob->getMaximum()), parameter.end);
        EXPECT_FLOAT_EQ (static_cast<float> (knob->getValue()), parameter.defaultValue);

        // Both directions: the host moves the knob, the knob moves the parameter.
        const auto fromHost = parameter.start + (parameter.end - parameter.start) * 0.25f;
        // A quarter of the way along the range, e.g. -12.5 for a range of -25 to 25.
        windowparts::setFromHost (processor, parameter.id, fromHost);
        // The stored value only has to be within 0.5 of what was sent, but the knob must then
        // equal the stored value exactly.
        EXPECT_NEAR (windowparts::plainValue (processor, parameter.id), fromHost, 0.5f);
        EXPECT_FLOAT_EQ (static_cast<float> (knob->getValue()), windowparts::plainValue (processor, parameter.id));

        // Synchronous notification, so the parameter must already hold the end value when setValue
        // returns.
        knob->setValue (parameter.end, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (windowparts::plainValue (processor, parameter.id), parameter.end);
    }
}

TEST_F (KnobsTest, theDrawnPictureTurnsWithTheKnobsPosition)
{
    struct Row
    {
        const char* name;
        float normalised;
    };

    const Row rows[] = { { "minimum", 0.0f }, { "middle", 0.5f }, { "maximum", 1.0f } };

    // The picture is scaled to the 84 px diameter of a 116 x 85 knob.
    const auto scale = 84.0 / pictureSize;
    const auto dotDistance = static_cast<float> (dotDistanceInPicture * scale);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);

        // Normalised 0, 0.5 and 1 put every knob at its minimum, a middle position and its
        // maximum.
        for (const auto& parameter : knobParameters)
            processor.parameterState.getParameter (parameter.id)->setValueNotifyingHost (row.normalised);

        const auto picture = windowparts::render (panel);

        for (int i = 0; i < numKnobs; ++i)
        {
            const auto& parameter = knobParameters[static_cast<size_t> (i)];
            SCOPED_TRACE (parameter.id);
            const auto& knob = knobAt (panel, i);

            // The knob's position along its range, from the value the parameter holds.
            const auto sliderPos = (windowparts::plainValue (processor, parameter.id) - parameter.start) / (parameter.end - parameter.start);
            const auto centre = knob.getBounds().toFloat().getCentre();
            // The position comes from the stored plain value rather than row.normalised, so uneven
            // mappings still give the matching angle. The dot is searched for in a ring from 3 px
            // inside to 5 px outside its expected distance.
            const auto angle = windowparts::pointerDotAngle (picture, centre, dotDistance - 3.0f, dotDistance + 5.0f);

            ASSERT_GE (angle, 0.0) << "no pointer dot found";
            EXPECT_LT (angleBetween (angle, expectedDotDegrees (sliderPos)), 2.0)
                << "drawn at " << angle << " degrees, expected " << expectedDotDegrees (sliderPos);
        }
    }
}

TEST_F (KnobsTest, theRotaryAnglesHandedOverChangeNothing)
{
    struct Row
    {
        float start, end;
    };

    // Equal angles, a pair around zero, and the pair the reference uses; all must draw the same
    // pixels.
    const Row rows[] = { { 0.0f, 0.0f }, { -3.0f, 3.0f }, { 1.2f * juce::MathConstants<float>::pi, 2.8f * juce::MathConstants<float>::pi } };

    KnobLookAndFeel lookAndFeel;
    auto& knob = knobAt (panel, 0);

    auto draw = [&] (float start, float end)
    {
        juce::Image image (juce::Image::ARGB, 116, 85, true);
        juce::Graphics g (image);
        // Position 0.37 in every drawing; only the angles handed over change.
        lookAndFeel.drawRotarySlider (g, 0, 0, 116, 85, 0.37f, start, end, knob);
        return image;
    };

    const auto reference = draw (juce::MathConstants<float>::pi * 1.2f, juce::MathConstants<float>::pi * 2.8f);
    const auto dotAngle = windowparts::pointerDotAngle (reference, { 58.0f, 42.5f }, 23.0f, 31.0f);
    // The reference dot must lie at 209 + 0.37 x 298.8, about 319.6 degrees.
    EXPECT_LT (angleBetween (dotAngle, expectedDotDegrees (0.37)), 2.0);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.start) + " .. " + juce::String (row.end));
        // A zero channel difference everywhere means the angles handed over had no effect.
        EXPECT_EQ (windowparts::largestChannelDifference (draw (row.start, row.end), reference), 0);
    }
}

TEST_F (KnobsTest, anUnevenAreaTakesTheTruncatedRadiusAndTheExactCentre)
{
    struct Row
    {
        int width, height;
        int expectedDiameter;
        float centreX, centreY;
    };

    // Half of each side, truncated, then the smaller; the centre is not truncated.
    const Row rows[] = {
        { 117, 85, 84, 58.5f, 42.5f },
        { 116, 85, 84, 58.0f, 42.5f },
        { 61, 101, 60, 30.5f, 50.5f },
    };

    // E.g. 117 x 85 halves to 58 and 42, and the smaller gives a diameter of 84 centred at (58.5,
    // 42.5); 61 x 101 halves to 30 and 50, so 60.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.width) + " x " + juce::String (row.height));
        KnobLookAndFeel lookAndFeel;
        juce::Image image (juce::Image::ARGB, row.width, row.height, true);
        {
            // The Graphics is scoped so it is released before the image is inspected.
            juce::Graphics g (image);
            lookAndFeel.drawRotarySlider (g, 0, 0, row.width, row.height, 0.0f, 0.0f, 1.0f, knobAt (panel, 0));
        }

        // knobImage holds the picture as last rescaled, so its size shows the diameter used.
        EXPECT_EQ (lookAndFeel.knobImage.getWidth(), row.expectedDiameter);
        EXPECT_EQ (lookAndFeel.knobImage.getHeight(), row.expectedDiameter);

        // Unturned, the dot lies at 209 degrees from the centre, at the scaled distance.
        const auto distance = dotDistanceInPicture * row.expectedDiameter / pictureSize;
        const auto radians = unturnedDotDegrees * juce::MathConstants<double>::pi / 180.0;
        // Angles run clockwise from straight up with y growing downward, hence sine for x and
        // minus cosine for y. At 209 degrees the dot lies left of and below the centre, about 26.2
        // px away for the 84 px picture.
        const auto expectedX = row.centreX + distance * std::sin (radians);
        const auto expectedY = row.centreY - distance * std::cos (radians);
        const auto dot = windowparts::pointerDotCentre (image, { row.centreX, row.centreY },
                                                        static_cast<float> (distance) - 3.0f, static_cast<float> (distance) + 5.0f);

        EXPECT_NEAR (dot.x, expectedX, 0.6);
        EXPECT_NEAR (dot.y, expectedY, 0.6);
    }
}

TEST_F (KnobsTest, thePictureIsRescaledOnceForAllKnobsOfOneDiameter)
{
    auto* lookAndFeel = dynamic_cast<KnobLookAndFeel*> (&knobAt (panel, 0).getLookAndFeel());
    ASSERT_NE (lookAndFeel, nullptr);
    // Before any paint, the picture is still at its 170 px source size.
    EXPECT_EQ (lookAndFeel->knobImage.getWidth(), 170);

    windowparts::render (panel);
    // The address of the pixel buffer after the first paint.
    const auto* afterFirstPaint = lookAndFeel->knobImage.getPixelData();
    EXPECT_EQ (lookAndFeel->knobImage.getWidth(), 84);
    EXPECT_EQ (lookAndFeel->knobImage.getHeight(), 84);

    // Every further paint of every knob draws the very same pixels.
    windowparts::setFromHost (processor, "FREQ_TOP", 1999.0f);
    windowparts::render (panel);
    // The same buffer after another paint with a changed value shows the 84 px picture was reused
    // rather than made again.
    EXPECT_EQ (lookAndFeel->knobImage.getPixelData(), afterFirstPaint);
}

TEST_F (KnobsTest, aTooSmallKnobDrawsNothingAndKeepsThePicture)
{
    KnobLookAndFeel lookAndFeel;
    juce::Image image (juce::Image::ARGB, 40, 40, true);
    juce::Graphics g (image);

    // A 1 px wide area halves to 0, so nothing is drawn and the picture keeps its 170 px.
    lookAndFeel.drawRotarySlider (g, 0, 0, 1, 40, 0.5f, 0.0f, 1.0f, knobAt (panel, 0));
    EXPECT_EQ (lookAndFeel.knobImage.getWidth(), 170);

    // 40 x 40 halves to 20, giving a 40 px picture with the dot about 12.5 px out, inside the 9.5
    // to 15 px ring searched.
    lookAndFeel.drawRotarySlider (g, 0, 0, 40, 40, 0.0f, 0.0f, 1.0f, knobAt (panel, 0));
    EXPECT_EQ (lookAndFeel.knobImage.getWidth(), 40);
    EXPECT_GE (windowparts::pointerDotAngle (image, { 20.0f, 20.0f }, 9.5f, 15.0f), 0.0);
}

TEST_F (KnobsTest, doubleClickOrAltClickReturnsAKnobToItsDefault)
{
    enum class Gesture
    {
        doubleClick,
        altClick,
        plainClick
    };

    struct Row
    {
        const char* name;
        int knob;
        float movedTo;
        Gesture gesture;
        float expected;
    };

    // Each row first moves the knob away from its default so a reset can be seen; the plain click
    // must keep the moved value.
    const Row rows[] = {
        { "double-click FREQ_TOP", 5, 1999.0f, Gesture::doubleClick, 1100.0f },
        { "alt-click FREQ_TOP", 5, 250.0f, Gesture::altClick, 1100.0f },
        { "double-click GAIN_BOTTOM", 0, -12.5f, Gesture::doubleClick, 0.0f },
        { "alt-click Q_TOP", 6, 0.3f, Gesture::altClick, 2.66f },
        { "alt-click DISTOR_BOTTOM", 3, 99.99f, Gesture::altClick, 1.0f },
        { "a plain click leaves FREQ_BOTTOM", 1, 700.0f, Gesture::plainClick, 700.0f },
    };

    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    const auto altLeft = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto& parameter = knobParameters[static_cast<size_t> (row.knob)];
        auto& knob = knobAt (panel, row.knob);
        windowparts::setFromHost (processor, parameter.id, row.movedTo);

        // The processor lists POWER first, then the knobs in order.
        GestureRecorder gestures (row.knob + 1);
        processor.addListener (&gestures);

        switch (row.gesture)
        {
            case Gesture::doubleClick:
                knob.mouseDown (mouseEventOn (knob, left, 1));
                knob.mouseUp (mouseEventOn (knob, {}, 1));
                // The second press already carries a click count of 2, as a quick second click
                // would.
                knob.mouseDown (mouseEventOn (knob, left, 2));
                knob.mouseDoubleClick (mouseEventOn (knob, left, 2));
                knob.mouseUp (mouseEventOn (knob, {}, 2));
                break;
            case Gesture::altClick:
                // The release keeps alt held, so the whole click is an alt click.
                knob.mouseDown (mouseEventOn (knob, altLeft, 1));
                knob.mouseUp (mouseEventOn (knob, juce::ModifierKeys::altModifier, 1));
                break;
            case Gesture::plainClick:
                knob.mouseDown (mouseEventOn (knob, left, 1));
                knob.mouseUp (mouseEventOn (knob, {}, 1));
                break;
        }

        // Removed before the recorder goes out of scope at the end of the loop body.
        processor.removeListener (&gestures);

        EXPECT_NEAR (windowparts::plainValue (processor, parameter.id), row.expected, 1.0e-5);
        EXPECT_NEAR (knob.getValue(), row.expected, 1.0e-5);

        // For a reset, the host must see at least one gesture, with every begin matched by an end;
        // a plain click's gestures are not checked.
        if (row.gesture != Gesture::plainClick)
        {
            EXPECT_GE (gestures.begun, 1) << "the host saw no gesture";
            EXPECT_EQ (gestures.begun, gestures.ended);
        }
    }
}
