#include "kestrowave_desktop.h"

namespace kestrowave::desktop
{
namespace
{
// Only the message thread reaches these, so they need no lock.
StandIns standIns;
} // namespace

void openInBrowser (const juce::URL& page)
{
    if (standIns.openInBrowser)
        return standIns.openInBrowser (page);

    page.launchInDefaultBrowser();
}

void launchFileChooser (juce::FileChooser& chooser, int flags, std::function<void (const juce::File&)> onChosen)
{
    if (standIns.launchFileChooser)
        return standIns.launchFileChooser (chooser, flags, std::move (onChosen));

    // The chooser drops this function when it is destroyed before its panel closes.
    chooser.launchAsync (flags, [onChosen = std::move (onChosen)] (const juce::FileChooser& finished)
    {
        onChosen (finished.getResult());
    });
}

void showYesNoBox (const juce::String& title, const juce::String& message, juce::ModalComponentManager::Callback* callback)
{
    if (standIns.showYesNoBox)
        return standIns.showYesNoBox (title, message, callback);

    juce::NativeMessageBox::showYesNoBox (juce::MessageBoxIconType::NoIcon, title, message, nullptr, callback);
}

void showWarningBox (const juce::String& title, const juce::String& message)
{
    if (standIns.showWarningBox)
        return standIns.showWarningBox (title, message);

    juce::NativeMessageBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, nullptr, nullptr);
}

// std::exchange installs the replacements and returns the set in force before, which previous
// keeps.
ScopedStandIns::ScopedStandIns (StandIns replacements)
    : previous (std::exchange (standIns, std::move (replacements)))
{
}

ScopedStandIns::~ScopedStandIns()
{
    standIns = std::move (previous);
}
} // namespace kestrowave::desktop
