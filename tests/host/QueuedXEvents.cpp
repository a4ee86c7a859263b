#include "QueuedXEvents.h"

// JUCE's X11 declarations come with Xlib's headers, so they stay in this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

void dispatchQueuedXEvents()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();

    if (windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return;

    // The connection's own callback drains Xlib's queue, and returns at once when it is empty.
    const auto connection = juce::X11Symbols::getInstance()->xConnectionNumber (windowSystem->getDisplay());
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (connection);
}
