#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kestrowave::desktop
{
/** Opens a page in the user's default browser (xdg-open on Linux); a failure is ignored. */
void openInBrowser (const juce::URL& page);

/** Launches the chooser's panel (the desktop's own where it has one, JUCE's browser otherwise)
    and hands the chosen file, or an empty one when the panel was cancelled, to onChosen once the
    panel closes. Destroying the chooser while its panel is open closes the panel unanswered. */
void launchFileChooser (juce::FileChooser& chooser, int flags, std::function<void (const juce::File&)> onChosen);

/** An asynchronous box with a Yes and a No button; the callback, which the box owns, hears 1 for
    Yes and 0 for No. */
void showYesNoBox (const juce::String& title, const juce::String& message, juce::ModalComponentManager::Callback* callback);

/** An asynchronous box that tells the user something, with an OK button and a warning icon. */
void showWarningBox (const juce::String& title, const juce::String& message);

/** Stand-ins for the desktop services above. An empty function keeps the real service. */
struct StandIns
{
    std::function<void (const juce::URL&)> openInBrowser;
    std::function<void (juce::FileChooser&, int, std::function<void (const juce::File&)>)> launchFileChooser;
    std::function<void (const juce::String&, const juce::String&, juce::ModalComponentManager::Callback*)> showYesNoBox;
    std::function<void (const juce::String&, const juce::String&)> showWarningBox;
};

/** Routes the desktop services to stand-ins while it lives (tests only; message thread). */
class ScopedStandIns
{
public:
    explicit ScopedStandIns (StandIns replacements);
    ~ScopedStandIns();

    ScopedStandIns (const ScopedStandIns&) = delete;
    ScopedStandIns& operator= (const ScopedStandIns&) = delete;

private:
    StandIns previous;
};
} // namespace kestrowave::desktop
