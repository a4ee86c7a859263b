/*
 * Tests the whole editor window, opened through windowparts::open on a processor built fresh for
 * each test. It checks where each part sits in the fixed 1163 x 242 window, that the background
 * artwork is drawn at half size below the 49 px menu bar, and how the gold value labels look. It
 * also checks how labels and knobs follow parameter changes made by the host, including from
 * another thread and while no window is open. The editor must itself be a 50 ms timer; updates are
 * awaited by running the message loop until a condition holds or for a set number of ticks.
 * Further tests open and close the window many times, count repaint requests from an idle window,
 * and feed NaN and infinities.
 */
#include "BinaryData.h"
#include "PluginEditor.h"
#include "TestFolders.h"
#include "WindowParts.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <tuple>

using windowparts::knobParameters;
using windowparts::numKnobs;

namespace
{
/** The text a value label shows: the stored float, widened, in the standard stream's default
    form (six significant digits, no trailing zeros), then the unit. */
std::string expectedLabelText (float stored, const char* suffix)
{
    // The value is widened to double and printed with %g. E.g. 99.99f is stored as 99.98999786...,
    // which %g rounds to six significant digits and prints as 99.99, giving "99.99" for an empty
    // suffix.
    char number[64];
    std::snprintf (number, sizeof (number), "%g", static_cast<double> (stored));
    return std::string (number) + suffix;
}

// TestFolders is declared before the processor, so it is constructed first and destroyed last.
class EditorWindowTest : public testing::Test
{
protected:
    TestFolders folders;
    PluginAudioProcessor processor;
};

/** Counts every repaint that anything in a window asks for: a repaint travels up to the
    top-level component, which hands it to its cached image before its peer. */
struct RepaintCounter : juce::CachedComponentImage
{
    // While installed, this cached image replaces the editor's painting with nothing. Each
    // invalidate call adds one, and returning true lets JUCE carry on with the repaint as usual.
    // requests is a plain int, read and reset on the message thread.
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return ++requests, true; }
    bool invalidate (const juce::Rectangle<int>&) override { return ++requests, true; }
    void releaseResources() override {}
    int requests = 0;
};
} // namespace

TEST_F (EditorWindowTest, everyPartTakesItsPlaceInTheFixedWindow)
{
    auto editor = windowparts::open (processor);
    ASSERT_NE (editor, nullptr);
    const auto parts = windowparts::find (*editor);
    ASSERT_TRUE (parts.complete()) << "the container's children are not background, knobs, button, labels, menu bar";

    struct Row
    {
        const char* name;
        juce::Component* part;
        juce::Rectangle<int> expected;
    };

    // Each part's bounds within its parent must match. The window and container both span 1163 x
    // 242, the menu bar takes the top 49 px, and the background takes the 193 px below it.
    std::vector<Row> rows {
        { "window", editor.get(), { 0, 0, 1163, 242 } },
        { "container", parts.container, { 0, 0, 1163, 242 } },
        { "background", parts.background, { 0, 49, 1163, 193 } },
        { "knob panel", parts.knobPanel, { 0, 0, 1163, 242 } },
        { "destroy button", parts.destroyButton, { 547, 197, 70, 36 } },
        { "menu bar", parts.menuBar, { 0, 0, 1163, 49 } },
    };

    const int labelLefts[numKnobs] = { 138, 244, 349, 448, 658, 762, 870, 968 };
    const int knobLefts[numKnobs] = { 108, 212, 318, 419, 628, 732, 838, 938 };

    for (size_t i = 0; i < numKnobs; ++i)
    {
        // Label and knob rows share the parameter id as their trace name, so a failure names the
        // parameter.
        rows.push_back ({ knobParameters[i].id, parts.valueLabels[i], { labelLefts[i], 223, 58, 12 } });
        rows.push_back ({ knobParameters[i].id, parts.knobs[i], { knobLefts[i], 103, 116, 85 } });
    }

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (row.part->getBounds(), row.expected);
        // The editor itself is exempt from the visibility check, as this test never shows it;
        // every part inside must be visible.
        EXPECT_TRUE (row.part == editor.get() || row.part->isVisible());
    }

    // Fixed size: neither the host nor a corner may resize it.
    EXPECT_FALSE (editor->isResizable());
    // Exactly one child: the container that holds every part.
    EXPECT_EQ (editor->getNumChildComponents(), 1);

    // The layout follows the container, which keeps its size whatever the editor is given.
    editor->setSize (800, 600);
    // The editor row is skipped because it now measures 800 x 600; every other part must keep the
    // bounds from the table.
    for (const auto& row : rows)
        if (row.part != editor.get())
        {
            SCOPED_TRACE (row.name);
            EXPECT_EQ (row.part->getBounds(), row.expected);
        }
}

TEST_F (EditorWindowTest, theBackgroundFillsTheWindowBelowTheMenuBarAtHalfItsSize)
{
    auto editor = windowparts::open (processor);
    const auto shown = windowparts::render (*editor);
    const auto artwork = juce::ImageFileFormat::loadFrom (BinaryData::background_png, BinaryData::background_pngSize);
    // 2326 x 386 is twice the background's 1163 x 193 area, which the half-size mapping below
    // relies on.
    ASSERT_EQ (artwork.getWidth(), 2326);
    ASSERT_EQ (artwork.getHeight(), 386);

    // Points clear of the knobs, labels and button: the mounting slots at both ends, the
    // plates' edges and the centre column. A window pixel shows the 2 x 2 artwork block at
    // (2x, 2(y - 49)).
    const juce::Point<int> points[] = { { 6, 60 }, { 20, 140 }, { 1150, 230 }, { 80, 55 }, { 582, 70 },
                                        { 560, 120 }, { 1080, 70 }, { 300, 236 }, { 860, 60 }, { 1160, 52 } };

    for (const auto point : points)
    {
        SCOPED_TRACE (point.toString());
        // E.g. window pixel (20, 140) lies 91 px below the menu bar and maps to the artwork block
        // at (40, 182).
        const auto ax = point.x * 2, ay = (point.y - 49) * 2;
        int red = 0, green = 0, blue = 0;

        // The 2 x 2 block is averaged as a halving would; the tolerance of 24 per channel leaves
        // room for the drawing's own filtering.
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
            {
                const auto c = artwork.getPixelAt (ax + dx, ay + dy);
                red += c.getRed();
                green += c.getGreen();
                blue += c.getBlue();
            }

        const auto drawn = shown.getPixelAt (point.x, point.y);
        EXPECT_NEAR (drawn.getRed(), red / 4, 24);
        EXPECT_NEAR (drawn.getGreen(), green / 4, 24);
        EXPECT_NEAR (drawn.getBlue(), blue / 4, 24);
    }
}

TEST_F (EditorWindowTest, valueLabelsReadTheDefaultsInTheirGoldFont)
{
    auto editor = windowparts::open (processor);
    const auto parts = windowparts::find (*editor);
    ASSERT_TRUE (parts.complete());

    // In knobParameters order; whole-number defaults print without decimals.
    const char* const defaults[numKnobs] = { "0 dB", "405 Hz", "2.66", "1", "0 dB", "1100 Hz", "2.66", "1" };

    for (size_t i = 0; i < numKnobs; ++i)
    {
        SCOPED_TRACE (knobParameters[i].id);
        auto& label = *parts.valueLabels[i];
        EXPECT_EQ (label.getText().toStdString(), defaults[i]);
        // Every label must have opaque gold text in a 12 px plain font, be centred, not be
        // editable, and have no name.
        EXPECT_EQ (label.findColour (juce::Label::textColourId).getARGB(), 0xffc7aa55u);
        EXPECT_FLOAT_EQ (label.getFont().getHeight(), 12.0f);
        EXPECT_EQ (label.getFont().getStyleFlags(), juce::Font::plain);
        EXPECT_EQ (label.getJustificationType().getFlags(), juce::Justification::horizontallyCentred);
        EXPECT_FALSE (label.isEditable());
        EXPECT_TRUE (label.getName().isEmpty());
    }

    // The editor itself must be the timer, running every 50 ms.
    auto* timer = dynamic_cast<juce::Timer*> (editor.get());
    ASSERT_NE (timer, nullptr);
    EXPECT_TRUE (timer->isTimerRunning());
    EXPECT_EQ (timer->getTimerInterval(), 50);
}

TEST_F (EditorWindowTest, valueLabelsFollowTheHostThroughTheTimer)
{
    struct Row
    {
        int knob;
        float value;
        const char* expected;
        bool fromAnotherThread;
    };

    // Values a host may send, with the text the label must settle on.
    const Row rows[] = {
        { 5, 1999.0f, "1999 Hz", false },
        { 2, 0.3f, "0.3", false },
        { 7, 99.99f, "99.99", false },
        { 0, -3.5f, "-3.5 dB", false },
        { 4, -24.99f, "-24.99 dB", true },
        { 1, 10.0f, "10 Hz", true },
        { 6, 5.0f, "5", false },
        { 3, 50.5f, "50.5", true },
    };

    auto editor = windowparts::open (processor);
    const auto parts = windowparts::find (*editor);
    ASSERT_TRUE (parts.complete());

    for (const auto& row : rows)
    {
        const auto& parameter = knobParameters[static_cast<size_t> (row.knob)];
        SCOPED_TRACE (parameter.id);

        // The thread is joined before waiting, so the host's set has finished; the label still has
        // to catch up on the message thread.
        if (row.fromAnotherThread)
            std::thread ([&] { windowparts::setFromHost (processor, parameter.id, row.value); }).join();
        else
            windowparts::setFromHost (processor, parameter.id, row.value);

        auto& label = *parts.valueLabels[static_cast<size_t> (row.knob)];
        // Waits because the label follows on a later timer tick rather than at the moment of the
        // change.
        EXPECT_TRUE (windowparts::runMessageLoopUntil ([&] { return label.getText() == row.expected; }))
            << "the label shows " << label.getText();

        // The same text as the standard stream makes of the value actually stored.
        EXPECT_EQ (label.getText().toStdString(), expectedLabelText (windowparts::plainValue (processor, parameter.id), parameter.suffix));
    }
}

TEST_F (EditorWindowTest, theSwitchesHaveNoValueLabel)
{
    auto editor = windowparts::open (processor);
    const auto parts = windowparts::find (*editor);
    ASSERT_TRUE (parts.complete());

    // Records every label's text, then changes the two switches, which have no knob.
    juce::StringArray before;
    for (auto* label : parts.valueLabels)
        before.add (label->getText());

    windowparts::setFromHost (processor, "POWER", 0.0f);
    windowparts::setFromHost (processor, "DESTROY", 1.0f);
    // Four ticks give the timer every chance to touch a label.
    windowparts::runTimerTicks (4);

    for (size_t i = 0; i < numKnobs; ++i)
        EXPECT_EQ (parts.valueLabels[i]->getText(), before[static_cast<int> (i)]) << knobParameters[i].id;
}

TEST_F (EditorWindowTest, aReopenedWindowShowsTheValuesCurrentAtReopening)
{
    {
        // The inner scope closes this window after it has had three ticks with 1500 Hz.
        auto editor = windowparts::open (processor);
        windowparts::setFromHost (processor, "FREQ_TOP", 1500.0f);
        windowparts::runTimerTicks (3);
    }

    // Closing the editor must clear the processor's active editor.
    EXPECT_EQ (processor.getActiveEditor(), nullptr);

    // Changed while no window is open.
    windowparts::setFromHost (processor, "FREQ_TOP", 700.0f);
    windowparts::setFromHost (processor, "Q_BOTTOM", 4.2f);
    windowparts::setFromHost (processor, "DESTROY", 1.0f);

    // The new window must take all three values while being built. Labels 5 and 2 are FREQ_TOP and
    // Q_BOTTOM, and the destroy button must already be toggled on.
    auto editor = windowparts::open (processor);
    const auto parts = windowparts::find (*editor);
    ASSERT_TRUE (parts.complete());

    // Before any timer tick.
    EXPECT_EQ (parts.valueLabels[5]->getText(), "700 Hz");
    EXPECT_EQ (parts.valueLabels[2]->getText(), "4.2");
    EXPECT_DOUBLE_EQ (parts.knobs[5]->getValue(), 700.0);
    // 4.2 has no exact float, so the knob is checked within 1e-6 rather than exactly.
    EXPECT_NEAR (parts.knobs[2]->getValue(), 4.2, 1.0e-6);
    EXPECT_TRUE (parts.destroyImageButton->getToggleState());
    EXPECT_EQ (parts.destroyButton->getBounds(), juce::Rectangle<int> (547, 197, 70, 36));
}

TEST_F (EditorWindowTest, openingAndClosingManyTimesLeavesAWorkingWindow)
{
    // Forty rounds, each with a fresh editor. FREQ_TOP goes from 200 to 1955 Hz in steps of 45, so
    // each window must show a value the previous one did not.
    for (int round = 0; round < 40; ++round)
    {
        SCOPED_TRACE (round);
        const auto frequency = 200.0f + static_cast<float> (round) * 45.0f;
        windowparts::setFromHost (processor, "FREQ_TOP", frequency);

        auto editor = windowparts::open (processor);
        ASSERT_EQ (processor.getActiveEditor(), editor.get());
        const auto parts = windowparts::find (*editor);
        ASSERT_TRUE (parts.complete());
        // Compared with juce::String's own formatting of the float, which for these whole numbers
        // has no decimals.
        EXPECT_EQ (parts.valueLabels[5]->getText(), juce::String (frequency) + " Hz");

        // Every eighth round also paints the window once.
        if (round % 8 == 0)
            windowparts::render (*editor);

        // Every third round runs the message loop for 60 ms, long enough for timer ticks to fire
        // before closing; the others run it for 1 ms.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (round % 3 == 0 ? 60 : 1);
        editor.reset();
        EXPECT_EQ (processor.getActiveEditor(), nullptr);
    }
}

TEST_F (EditorWindowTest, anIdleWindowAsksForNoRepaint)
{
    auto editor = windowparts::open (processor);
    editor->setVisible (true);
    const auto parts = windowparts::find (*editor);
    ASSERT_TRUE (parts.complete());
    windowparts::render (*editor);

    RepaintCounter* counter = new RepaintCounter();
    editor->setCachedComponentImage (counter); // the editor owns it

    // The first ticks of the window's timers may still settle what they show.
    windowparts::runTimerTicks (6);
    // Only requests made after the settling ticks are counted.
    counter->requests = 0;

    windowparts::runTimerTicks (40);
    // Forty ticks with no parameter change must ask for no repaint at all.
    EXPECT_EQ (counter->requests, 0);

    // A change from the host repaints: the count would see it.
    windowparts::setFromHost (processor, "FREQ_TOP", 1999.0f);
    ASSERT_TRUE (windowparts::runMessageLoopUntil ([&] { return parts.valueLabels[5]->getText() == "1999 Hz"; }));
    // A positive count here shows the counter really sees the window's repaints, so the zero above
    // means something.
    EXPECT_GT (counter->requests, 0);

    // Replacing the cached image deletes the counter while the editor is still alive.
    editor->setCachedComponentImage (nullptr);
}

TEST_F (EditorWindowTest, aValueThatIsNoFiniteNumberLeavesEveryViewAtTheRealValue)
{
    constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();

    /** What a view must settle on after each bad value; a float's range turns an infinity into
        its nearer end. knob is -1 for the destroy switch, which has a button in its place. */
    struct Case
    {
        const char* id;
        int knob;
        float start;
        float afterNaN, afterPlusInfinity, afterMinusInfinity;
        const char* textAfterNaN;
        const char* textAfterPlusInfinity;
        const char* textAfterMinusInfinity;
    };

    // NaN leaves every view at its start value. An infinity goes to the nearer end of the range,
    // e.g. GAIN_BOTTOM to 25 or -25.
    const Case cases[] = {
        { "GAIN_BOTTOM", 0, 12.5f, 12.5f, 25.0f, -25.0f, "12.5 dB", "25 dB", "-25 dB" },
        { "FREQ_TOP", 5, 1500.0f, 1500.0f, 2000.0f, 200.0f, "1500 Hz", "2000 Hz", "200 Hz" },
        { "DESTROY", -1, 1.0f, 1.0f, 1.0f, 1.0f, "", "", "" },
    };

    enum class Route
    {
        notifyingHost,
        setValueThenListeners, // as JUCE's VST3 client does
    };

    /** The host's side: the last value it was told of each parameter. */
    struct HostView : juce::AudioProcessorListener
    {
        // Registers in its constructor and removes itself in its destructor. Declared after the
        // editor below, it is destroyed before it.
        explicit HostView (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
        ~HostView() override { processor.removeListener (this); }
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            // Indices outside the 16 slots are ignored. The slots are atomics because a report can
            // arrive on the thread that changed the parameter.
            if (index >= 0 && index < static_cast<int> (told.size()))
                told[static_cast<size_t> (index)] = value;
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        juce::AudioProcessor& processor;
        std::array<std::atomic<float>, 16> told {};
    };

    auto editor = windowparts::open (processor);
    const auto parts = windowparts::find (*editor);
    ASSERT_TRUE (parts.complete());

    HostView host { processor };

    for (const auto& c : cases)
    {
        // parameter is used for notification and range conversion; plainParameter reaches setValue
        // through the AudioProcessorParameter base.
        auto& parameter = *processor.parameterState.getParameter (c.id);
        auto& plainParameter = static_cast<juce::AudioProcessorParameter&> (parameter);
        // The processor's index, the same one the host view's reports carry.
        const auto index = static_cast<size_t> (parameter.getParameterIndex());

        const std::tuple<float, float, const char*> bads[] = {
            { notANumber, c.afterNaN, c.textAfterNaN },
            { infinity, c.afterPlusInfinity, c.textAfterPlusInfinity },
            { -infinity, c.afterMinusInfinity, c.textAfterMinusInfinity },
        };

        // Three bad values, two routes and two threads give twelve runs per case.
        for (const auto& [bad, expected, expectedText] : bads)
        {
            for (const auto route : { Route::notifyingHost, Route::setValueThenListeners })
            {
                for (const auto fromAnotherThread : { false, true })
                {
                    SCOPED_TRACE (std::string (c.id) + ", " + std::to_string (bad)
                                  + (route == Route::notifyingHost ? ", setValueNotifyingHost" : ", setValue then listeners")
                                  + (fromAnotherThread ? ", from another thread" : ""));

                    // Each run starts from the case's real value and waits until the host has
                    // heard exactly that normalised value, so a report left over from the previous
                    // run cannot satisfy the checks below.
                    windowparts::setFromHost (processor, c.id, c.start);
                    ASSERT_TRUE (windowparts::runMessageLoopUntil ([&] { return host.told[index] == parameter.getValue(); }, 100));

                    const auto send = [&]
                    {
                        if (route == Route::notifyingHost)
                        {
                            parameter.setValueNotifyingHost (bad);
                        }
                        else
                        {
                            // The value is stored without telling the host and only the
                            // parameter's own listeners hear of it, yet settled still requires the
                            // host's last report to match what is stored.
                            plainParameter.setValue (bad);
                            parameter.sendValueChangedMessageToListeners (bad);
                        }
                    };

                    // Joined at once, so every later check runs on the message thread after the
                    // send has returned.
                    if (fromAnotherThread)
                        std::thread (send).join();
                    else
                        send();

                    const auto settled = [&]
                    {
                        const auto toldValue = host.told[index].load();
                        // For DESTROY, the button's toggle must match expected read as a switch;
                        // for a knob, both the knob's exact value and its label text must match.
                        const auto viewShows = c.knob < 0
                            ? parts.destroyImageButton->getToggleState() == (expected >= 0.5f)
                            : parts.knobs[static_cast<size_t> (c.knob)]->getValue() == static_cast<double> (expected)
                                  && parts.valueLabels[static_cast<size_t> (c.knob)]->getText() == expectedText;
                        // The host's last report must be finite and equal to the stored normalised
                        // value, so a bad number passed on to the host fails.
                        return viewShows && std::isfinite (toldValue) && toldValue == parameter.getValue();
                    };

                    EXPECT_TRUE (windowparts::runMessageLoopUntil (settled, 100));
                    // An exact match: e.g. GAIN_BOTTOM after +infinity must convert back to 25.
                    EXPECT_EQ (parameter.convertFrom0to1 (parameter.getValue()), expected);

                    // Nothing that arrives later takes it back.
                    windowparts::runTimerTicks (2);
                    EXPECT_TRUE (settled());
                }
            }
        }
    }
}
