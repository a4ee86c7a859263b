#include "PresetFixture.h"
#include "MessageLoop.h"

#include "PluginProcessor.h"
#include "kestrowave_menuComponent.h"

#include <gtest/gtest.h>

#include <functional>

using kestrowave::MenuComponent;

namespace
{
/** Runs the message loop in short turns until the condition holds, for a bounded number of turns. */
bool pumpUntil (const std::function<bool()>& condition)
{
    return messageloop::runUntil (condition, 3000);
}

/** A command's output; a command that hangs is ended after a generous time. */
juce::String run (const juce::StringArray& command)
{
    juce::StringArray bounded { "timeout", "60" };
    bounded.addArray (command);
    juce::ChildProcess process;

    if (! process.start (bounded))
        return {};

    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (10000);
    return output;
}

juce::String nativeId (juce::Component& window)
{
    auto* peer = window.getPeer();
    return peer != nullptr ? juce::String ((juce::pointer_sized_uint) peer->getNativeHandle()) : juce::String();
}

/** What the X server and the window manager hold for a window. */
juce::String windowProperties (juce::Component& window)
{
    return run ({ "xprop", "-id", nativeId (window), "WM_NAME", "_NET_FRAME_EXTENTS", "_NET_WM_STATE", "_NET_WM_ALLOWED_ACTIONS" });
}

int infoWindowsOnDesktop()
{
    int count = 0;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (dynamic_cast<InfoWindow*> (desktop.getComponent (i)) != nullptr)
            ++count;

    return count;
}

/** A menu bar on screen, as the plug-in's window shows it. */
class InfoWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<PluginAudioProcessor>();
        bar = std::make_unique<MenuComponent> (*processor->menu);
        bar->setTopLeftPosition (200, 400);
        bar->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        bar->setVisible (true);
    }

    void TearDown() override
    {
        bar.reset();
        processor.reset();
    }

    InfoWindow& open()
    {
        bar->showInfoWindow();
        EXPECT_NE (bar->infoWindow, nullptr);
        auto& window = *bar->infoWindow;

        // Settled once the window manager has framed it.
        EXPECT_TRUE (pumpUntil ([&window] { return windowProperties (window).contains ("_NET_FRAME_EXTENTS(CARDINAL)"); }));
        return window;
    }

    TestFolders folders;
    std::unique_ptr<PluginAudioProcessor> processor;
    std::unique_ptr<MenuComponent> bar;
};
} // namespace

TEST_F (InfoWindowTest, showsThePictureAtFourTenthsUnderANativeTitleBarCalledInfo)
{
    auto& window = open();

    EXPECT_EQ (window.getName(), "Info");
    EXPECT_EQ (window.imageComponent.getImage().getBounds(), juce::Rectangle<int> (0, 0, 1088, 1348));
    EXPECT_EQ (window.getContentComponent(), &window.imageComponent);

    // 1088 x 0.4 and 1348 x 0.4, cut to whole pixels; the native bar adds nothing inside.
    EXPECT_EQ (window.imageComponent.getBounds(), juce::Rectangle<int> (0, 0, 435, 539));
    EXPECT_EQ (window.getWidth(), 435);
    EXPECT_EQ (window.getHeight(), 539);
    EXPECT_TRUE (window.isUsingNativeTitleBar());
    EXPECT_TRUE (window.isVisible());
    EXPECT_TRUE (window.isAlwaysOnTop());

    const auto geometry = run ({ "xwininfo", "-id", nativeId (window) });
    EXPECT_TRUE (geometry.contains ("Width: 435")) << geometry;
    EXPECT_TRUE (geometry.contains ("Height: 539")) << geometry;

    const auto flags = window.getDesktopWindowStyleFlags();
    EXPECT_NE (flags & juce::ComponentPeer::windowHasTitleBar, 0);
    EXPECT_NE (flags & juce::ComponentPeer::windowHasCloseButton, 0);
    EXPECT_NE (flags & juce::ComponentPeer::windowHasMinimiseButton, 0);
    EXPECT_EQ (flags & juce::ComponentPeer::windowHasMaximiseButton, 0);

    // The window manager draws the title, keeps the window above, and offers close and
    // minimise but not maximise.
    const auto properties = windowProperties (window);
    EXPECT_TRUE (properties.contains ("WM_NAME(STRING) = \"Info\"") || properties.contains ("WM_NAME(UTF8_STRING) = \"Info\"")) << properties;
    const auto extents = juce::StringArray::fromTokens (properties.fromFirstOccurrenceOf ("_NET_FRAME_EXTENTS(CARDINAL) = ", false, false)
                                                            .upToFirstOccurrenceOf ("\n", false, false),
                                                        ",", "");
    ASSERT_EQ (extents.size(), 4) << properties;
    EXPECT_GT (extents[2].trim().getIntValue(), 0) << "no title bar drawn: " << properties;
    EXPECT_TRUE (properties.contains ("_NET_WM_STATE_ABOVE")) << properties;
    EXPECT_TRUE (properties.contains ("_NET_WM_ACTION_CLOSE")) << properties;
    EXPECT_TRUE (properties.contains ("_NET_WM_ACTION_MINIMIZE")) << properties;
    EXPECT_FALSE (properties.contains ("_NET_WM_ACTION_MAXIMIZE")) << properties;
}

TEST_F (InfoWindowTest, opensCentredOnTheMenuBar)
{
    bar->showInfoWindow();
    ASSERT_NE (bar->infoWindow, nullptr);

    // Where the window is put, read before any event of the window manager's arrives. JUCE on
    // X11 allows for a frame only once it knows the frame's size, which a window never shown
    // before does not: the manager then places its frame where the window was put, and the
    // window lands lower by the title bar's height.
    // The bar's centre on screen, from where the test put it: (200 + 1163 / 2, 400 + 49 / 2).
    const auto windowArea = bar->infoWindow->getScreenBounds();
    EXPECT_NEAR (windowArea.getCentreX(), 200 + 581, 1);
    EXPECT_NEAR (windowArea.getCentreY(), 400 + 24, 1);
}

TEST_F (InfoWindowTest, drawsTheVersionInLightGreyLeftAlignedAndCentredInItsBox)
{
    auto& window = open();
    EXPECT_EQ (window.versionTextPosition, juce::Point<int> (295, 59));

    const auto withText = window.createComponentSnapshot (window.getLocalBounds());

    // The same window with the text's box moved off it shows the picture alone.
    window.versionTextPosition = { -1000, -1000 };
    const auto pictureOnly = window.createComponentSnapshot (window.getLocalBounds());
    window.versionTextPosition = { 295, 59 };

    juce::Rectangle<int> changed;
    bool anyChanged = false;
    bool lightGreyFound = false;
    const auto lightGrey = juce::Colours::lightgrey;

    for (int y = 0; y < withText.getHeight(); ++y)
    {
        for (int x = 0; x < withText.getWidth(); ++x)
        {
            const auto pixel = withText.getPixelAt (x, y);

            if (pixel == pictureOnly.getPixelAt (x, y))
                continue;

            const juce::Rectangle<int> here (x, y, 1, 1);
            changed = anyChanged ? changed.getUnion (here) : here;
            anyChanged = true;

            lightGreyFound = lightGreyFound
                          || (std::abs (pixel.getRed() - lightGrey.getRed()) <= 6
                              && std::abs (pixel.getGreen() - lightGrey.getGreen()) <= 6
                              && std::abs (pixel.getBlue() - lightGrey.getBlue()) <= 6);
        }
    }

    ASSERT_TRUE (anyChanged);
    EXPECT_TRUE (lightGreyFound);

    // All of it inside the box from (295, 59) to (345, 109): starting at its left edge, centred
    // on its middle line 84, no taller than the 13-pixel font and short enough for no ellipsis.
    EXPECT_TRUE (juce::Rectangle<int> (295, 59, 50, 50).contains (changed)) << changed.toString();
    EXPECT_LE (changed.getX(), 297);
    EXPECT_NEAR (changed.toFloat().getCentreY(), 84.0f, 2.0f);
    EXPECT_LE (changed.getHeight(), 13);
    EXPECT_GE (changed.getHeight(), 6);
    EXPECT_GE (changed.getWidth(), 15);
}

TEST_F (InfoWindowTest, aSecondOpeningReplacesTheFirstWindow)
{
    juce::Component::SafePointer<InfoWindow> first (&open());
    auto& second = open();

    EXPECT_EQ (first, nullptr);
    EXPECT_EQ (bar->infoWindow.get(), &second);
    EXPECT_TRUE (second.isVisible());
    EXPECT_EQ (infoWindowsOnDesktop(), 1);
}

TEST_F (InfoWindowTest, closingThroughTheWindowManagerDestroysItAndTheNextOpeningIsFresh)
{
    juce::Component::SafePointer<InfoWindow> first (&open());
    const auto id = nativeId (*first);

    // Alt+F4 makes the window manager ask the window to close, as its close button does.
    run ({ "xdotool", "windowactivate", "--sync", id, "key", "--clearmodifiers", "alt+F4" });
    EXPECT_TRUE (pumpUntil ([this] { return bar->infoWindow == nullptr; }));
    EXPECT_EQ (first, nullptr);
    EXPECT_EQ (infoWindowsOnDesktop(), 0);

    auto& fresh = open();
    EXPECT_TRUE (fresh.isVisible());
    EXPECT_EQ (infoWindowsOnDesktop(), 1);

    // The close callback alone does the same.
    fresh.closeButtonPressed();
    EXPECT_EQ (bar->infoWindow, nullptr);
    EXPECT_EQ (infoWindowsOnDesktop(), 0);
}

TEST_F (InfoWindowTest, minimisingKeepsTheWindow)
{
    auto& window = open();

    run ({ "xdotool", "windowminimize", "--sync", nativeId (window) });
    EXPECT_TRUE (pumpUntil ([&window] { return window.isMinimised(); }));
    EXPECT_EQ (bar->infoWindow.get(), &window);
}

TEST_F (InfoWindowTest, goesWithTheMenuBar)
{
    juce::Component::SafePointer<InfoWindow> window (&open());

    bar.reset();

    EXPECT_EQ (window, nullptr);
    EXPECT_EQ (infoWindowsOnDesktop(), 0);
}

TEST_F (InfoWindowTest, repeatedOpeningAndClosingLeavesNothingBehind)
{
    for (int i = 0; i < 10; ++i)
    {
        bar->showInfoWindow();
        bar->showInfoWindow();
        // Let the window system see each window before it goes.
        int turns = 0;
        pumpUntil ([&turns] { return ++turns > 3; });
        bar->infoWindow->closeButtonPressed();
    }

    EXPECT_EQ (infoWindowsOnDesktop(), 0);

    bar->showInfoWindow();
    bar.reset();
    EXPECT_EQ (infoWindowsOnDesktop(), 0);
}
