// The window on a real X server: in this process, in the built VST3 and LV2 bundles hosted by
// our test host, and in the stand-alone application. What the screen shows must be what the
// window paints off screen in the same state.

#include "PluginEditor.h"
#include "../kestrowave/PresetFixture.h"
#include "ChildCommand.h"
#include "IsolatedCommand.h"
#include "MessageLoop.h"
#include "TestFolders.h"
#include "WindowParts.h"
#include "XScreenshot.h"

#include <gtest/gtest.h>

namespace
{
constexpr int windowWidth = 1163, windowHeight = 242;

// Two renderings of one state by JUCE's software renderer match within rounding; a few
// pixels may differ where text is anti-aliased against a different ground.
constexpr int channelTolerance = 6;
constexpr int strayPixelsAllowed = 40;
constexpr int hostTimeLimitSeconds = 180;

/** Where a test keeps its screenshots when MARLUNE_SCREENSHOT_FOLDER names a folder. */
void keepScreenshot (const juce::Image& image, const char* name)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("MARLUNE_SCREENSHOT_FOLDER", {});

    if (folder.isEmpty() || ! image.isValid())
        return;

    const auto file = juce::File (folder).getChildFile (name);
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

juce::Image readPng (const juce::File& file)
{
    juce::FileInputStream in (file);
    return in.openedOk() ? juce::PNGImageFormat().decodeImage (in) : juce::Image();
}

bool sameImages (const juce::Image& a, const juce::Image& b)
{
    return a.isValid() && b.isValid() && windowparts::largestChannelDifference (a, b) == 0;
}

/** Reads an area of the screen until two readings agree and show more than one colour;
    an invalid image if it never settles. */
juce::Image settledScreenArea (const std::function<juce::Rectangle<int>()>& area)
{
    juce::Image previous;

    for (int reading = 0; reading < 200; ++reading)
    {
        messageloop::runFor (50);
        auto shown = xscreen::grabScreenArea (area());

        if (shown.isValid() && shown.getPixelAt (0, 0) != shown.getPixelAt (shown.getWidth() / 2, shown.getHeight() / 2)
            && sameImages (shown, previous))
            return shown;

        previous = shown;
    }

    return {};
}

/** A small Factory folder below a machine-wide folder, as an installation would bring one (the
    plug-in ships none): the default preset, at the processor's defaults, and a few others. A
    new window then opens on "00. Default", as a user first sees it. */
void layOutFactoryPresets (const juce::File& machineFolder)
{
    const auto factory = machineFolder.getChildFile ("Application Support/Kestro-Wave/Marlune/Presets/Factory");
    presetfixture::layOut (factory, { "Default.preset" }, presetfixture::untouchedStateBytes());
    presetfixture::layOut (factory, { "Crunch.preset" }, presetfixture::stateBytes ({ { "DISTOR_BOTTOM", 40.0f }, { "DISTOR_TOP", 25.0f } }));
    presetfixture::layOut (factory, { "Deep Bass.preset" }, presetfixture::stateBytes ({ { "GAIN_BOTTOM", 9.0f }, { "FREQ_BOTTOM", 80.0f } }));
    presetfixture::layOut (factory, { "Destroyer.preset" }, presetfixture::stateBytes ({ { "DESTROY", 1.0f }, { "DISTOR_TOP", 80.0f } }));
}

/** The test's folders with the Factory presets in place before any processor scans them. */
class FoldersWithFactoryPresets : public TestFolders
{
public:
    FoldersWithFactoryPresets() { layOutFactoryPresets (machineRoot()); }
};

/** The off-screen picture of a fresh window over a processor with the Factory presets. */
juce::Image offScreenDefaultWindow()
{
    FoldersWithFactoryPresets folders;
    PluginAudioProcessor processor;
    auto editor = windowparts::open (processor);
    return windowparts::render (*editor);
}

void expectScreenMatches (const juce::Image& screen, const juce::Image& offScreen)
{
    ASSERT_TRUE (screen.isValid());
    ASSERT_EQ (screen.getWidth(), offScreen.getWidth());
    ASSERT_EQ (screen.getHeight(), offScreen.getHeight());
    EXPECT_LE (windowparts::pixelsDifferingBeyond (screen, offScreen, channelTolerance), strayPixelsAllowed)
        << "largest difference " << windowparts::largestChannelDifference (screen, offScreen);
}

/** Runs a program and pumps this process's message loop until it ends (bounded). */
int runWhilePumping (const juce::StringArray& commandLine, juce::String* output = nullptr)
{
    ChildCommand child;

    if (! child.start (commandLine))
        return -1;

    windowparts::runMessageLoopUntil ([&] { return ! child.isRunning(); }, 3000);

    if (child.isRunning())
    {
        child.kill();
        return -1;
    }

    if (output != nullptr)
        *output = child.readAllProcessOutput();

    return child.getExitCode();
}

//==============================================================================
//==============================================================================
/** The window on the desktop of this process, as a host without its own frame shows it. */
class WindowOnScreen : public testing::Test
{
protected:
    void SetUp() override
    {
        editor = windowparts::open (processor);
        editor->setTopLeftPosition (60, 80);
        editor->addToDesktop (0);
        editor->setVisible (true);
        ASSERT_TRUE (windowparts::runMessageLoopUntil ([this] { return editor->isShowing() && editor->getPeer() != nullptr; }));
    }

    juce::Image screen() { return settledScreenArea ([this] { return editor->getScreenBounds(); }); }

    /** Clicks with the real pointer through the X server at a point of the window. */
    void click (juce::Point<int> inWindow, int clicks)
    {
        // From a corner first: a synchronous move to where the pointer already is never returns.
        const auto onScreen = editor->localPointToGlobal (inWindow);
        const auto exitCode = runWhilePumping ({ "xdotool", "mousemove", "0", "0",
                                                 "mousemove", "--sync", juce::String (onScreen.x), juce::String (onScreen.y),
                                                 "click", "--repeat", juce::String (clicks), "--delay", "80", "1" });
        ASSERT_EQ (exitCode, 0) << "xdotool failed";
    }

    FoldersWithFactoryPresets folders;
    PluginAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace

TEST_F (WindowOnScreen, theScreenShowsWhatTheWindowPaints)
{
    const auto shown = screen();
    keepScreenshot (shown, "in-process.png");
    expectScreenMatches (shown, windowparts::render (*editor));
    expectScreenMatches (shown, offScreenDefaultWindow());
}

TEST_F (WindowOnScreen, aRealDoubleClickReturnsAKnobToItsDefault)
{
    windowparts::setFromHost (processor, "FREQ_TOP", 1999.0f);
    ASSERT_TRUE (screen().isValid());

    // FREQ_TOP's knob is centred at (790, 145).
    click ({ 790, 145 }, 2);
    EXPECT_TRUE (windowparts::runMessageLoopUntil ([this] { return windowparts::plainValue (processor, "FREQ_TOP") == 1100.0f; }))
        << "FREQ_TOP is " << windowparts::plainValue (processor, "FREQ_TOP");

    const auto parts = windowparts::find (*editor);
    ASSERT_TRUE (parts.complete());
    EXPECT_TRUE (windowparts::runMessageLoopUntil ([&] { return parts.valueLabels[5]->getText() == "1100 Hz"; }));
}

TEST_F (WindowOnScreen, aRealClickOnTheButtonsCornerTurnsDestroyOnAndTheScreenRed)
{
    const auto before = screen();

    // The destroy button spans (547, 197) to (617, 233); its corner is transparent picture.
    click ({ 548, 198 }, 1);
    ASSERT_TRUE (windowparts::runMessageLoopUntil ([this] { return windowparts::plainValue (processor, "DESTROY") >= 0.5f; }));

    // Once the screen has settled it shows the window's own picture of destroy mode.
    auto shown = screen();
    for (int attempt = 0; attempt < 20 && sameImages (shown, before); ++attempt)
        shown = screen();

    keepScreenshot (shown, "in-process-destroy.png");
    expectScreenMatches (shown, windowparts::render (*editor));

    const auto buttonArea = juce::Rectangle<int> (547, 197, 70, 36);
    EXPECT_GT (windowparts::pixelsDifferingBeyond (shown.getClippedImage (buttonArea), before.getClippedImage (buttonArea), 40), 500);
}

//==============================================================================
namespace
{
enum class Format
{
    vst3,
    lv2
};

std::string nameOf (Format format) { return format == Format::vst3 ? "VST3" : "LV2"; }
void PrintTo (Format format, std::ostream* stream) { *stream << nameOf (format); }

class HostedWindow : public testing::TestWithParam<Format>
{
protected:
    TestFolders folders;
    IsolatedCommand isolated { folders.root().getChildFile ("hosted") };
};
} // namespace

TEST_P (HostedWindow, theHostShowsTheBundlesWindowAsItPaintsOffScreen)
{
    if (! IsolatedCommand::isolatesOpt())
        GTEST_SKIP() << "cannot give the hosted plug-in an empty /opt, so its preset label would differ";

    layOutFactoryPresets (isolated.machineFolder());
    const auto screenshot = folders.root().getChildFile ("hosted.png");
    juce::StringArray host { MARLUNE_TEST_HOST };

    if (GetParam() == Format::vst3)
        host.add ("VST3"), host.add (juce::File (MARLUNE_VST3_BINARY_FOLDER).getParentDirectory().getParentDirectory().getFullPathName());
    else
        host.add ("LV2"), host.add (MARLUNE_LV2_URI), host.add (juce::File (MARLUNE_LV2_BUNDLE).getParentDirectory().getFullPathName());

    const auto expected = offScreenDefaultWindow();
    const auto expectedFile = folders.root().getChildFile ("expected.png");
    {
        juce::FileOutputStream out (expectedFile);
        ASSERT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (expected, out));
    }

    host.addArray ({ "load", "show-editor-like", screenshot.getFullPathName(), expectedFile.getFullPathName() });

    juce::String output;
    ASSERT_EQ (runWhilePumping (isolated.wrap (host, hostTimeLimitSeconds), &output), 0) << output;
    EXPECT_TRUE (output.contains ("editor\t" + juce::String (windowWidth) + "\t" + juce::String (windowHeight))) << output;

    const auto shown = readPng (screenshot);
    keepScreenshot (shown, (juce::String (nameOf (GetParam())).toLowerCase() + ".png").toRawUTF8());
    expectScreenMatches (shown, expected);
}

INSTANTIATE_TEST_SUITE_P (Bundles, HostedWindow, testing::Values (Format::vst3, Format::lv2),
                          [] (const testing::TestParamInfo<Format>& format) { return nameOf (format.param); });

//==============================================================================
namespace
{
/** Where the first visible window whose title matches the pattern lies on the screen, without
    the window manager's frame; empty while there is none. */
juce::Rectangle<int> areaOfVisibleWindowNamed (const juce::String& titlePattern)
{
    juce::ChildProcess search;

    if (! search.start (juce::StringArray { "xdotool", "search", "--onlyvisible", "--name", titlePattern }))
        return {};

    const auto found = search.readAllProcessOutput();
    search.waitForProcessToFinish (10000);
    const auto windowId = found.trim().upToFirstOccurrenceOf ("\n", false, false).getLargeIntValue();
    return windowId > 0 ? xscreen::windowArea (static_cast<unsigned long> (windowId)) : juce::Rectangle<int>();
}

/** The offset at which the picture lies inside the larger one, searched over every place;
    the first of equal best places. */
juce::Point<int> bestPlaceOf (const juce::Image& picture, const juce::Image& inside)
{
    juce::Point<int> best;
    auto fewest = std::numeric_limits<int>::max();

    // A coarse grid of the picture's pixels picks the place; the caller compares in full.
    for (int oy = 0; oy + picture.getHeight() <= inside.getHeight(); ++oy)
        for (int ox = 0; ox + picture.getWidth() <= inside.getWidth(); ++ox)
        {
            int differing = 0;

            for (int y = 3; y < picture.getHeight() && differing < fewest; y += 17)
                for (int x = 5; x < picture.getWidth(); x += 23)
                {
                    const auto p = picture.getPixelAt (x, y), q = inside.getPixelAt (ox + x, oy + y);
                    differing += std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen())
                               + std::abs (p.getBlue() - q.getBlue()) > 3 * channelTolerance;
                }

            if (differing < fewest)
            {
                fewest = differing;
                best = { ox, oy };
            }
        }

    return best;
}
} // namespace

TEST (StandaloneWindow, theApplicationShowsTheWindowAsItPaintsOffScreen)
{
    TestFolders folders;
    IsolatedCommand isolated { folders.root().getChildFile ("standalone") };

    if (! IsolatedCommand::isolatesOpt())
        GTEST_SKIP() << "cannot give the application an empty /opt, so its preset label would differ";

    layOutFactoryPresets (isolated.machineFolder());
    juce::ChildProcess application;
    // Ended by this test once its window has been read, so without a time limit of its own.
    ASSERT_TRUE (application.start (isolated.wrap ({ MARLUNE_STANDALONE }, 0), 0));

    // The application's window carries the plug-in's name as its title. It is looked up at
    // every reading: the application may replace the first window it shows by another.
    const auto applicationWindowArea = [] { return areaOfVisibleWindowNamed ("^Marlune$"); };
    const auto appeared = windowparts::runMessageLoopUntil ([&] { return ! applicationWindowArea().isEmpty(); }, 3000);

    juce::Image shown;
    if (appeared)
        shown = settledScreenArea (applicationWindowArea);

    application.kill();
    EXPECT_TRUE (application.waitForProcessToFinish (10000)) << "the application outlived its end";
    ASSERT_TRUE (appeared) << "no window of the application appeared";
    ASSERT_TRUE (shown.isValid()) << "the application's window never settled";

    // The application adds its own bar above the plug-in's window; the window lies inside.
    const auto expected = offScreenDefaultWindow();
    ASSERT_GE (shown.getWidth(), windowWidth);
    ASSERT_GE (shown.getHeight(), windowHeight);

    const auto place = bestPlaceOf (expected, shown);
    const auto editorArea = shown.getClippedImage (expected.getBounds() + place);
    keepScreenshot (shown, "standalone.png");
    expectScreenMatches (editorArea.createCopy(), expected);
}
