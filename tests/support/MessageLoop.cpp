#include "MessageLoop.h"

#if defined (__linux__)
 // Gives this file JUCE's X display; Xlib's macros stay inside it.
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

namespace messageloop
{
namespace
{
#if JUCE_LINUX
// JUCE reads its display when the connection's socket becomes readable. An Xlib call made
// outside that moment (a repaint collecting its shared-memory completions, a focus query) can
// take events off the socket into Xlib's queue, where they wait for the next event to arrive:
// on a desktop, the user's next mouse movement. A test has no such movement, so it passes
// them on itself, through JUCE's own handler.
void deliverEventsAlreadyRead()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

    if (display == nullptr)
        return;

    const auto alreadyRead = [display]
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        return XEventsQueued (display, QueuedAlready);
    };

    if (alreadyRead() > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (ConnectionNumber (display));
}

int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}
#endif
} // namespace

void runFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);

   #if JUCE_LINUX
    deliverEventsAlreadyRead();
   #endif
}

bool runUntil (const std::function<bool()>& condition, int maxSlices, int sliceMilliseconds)
{
    for (int slice = 0; slice < maxSlices && ! condition(); ++slice)
        runFor (sliceMilliseconds);

    return condition();
}

void tolerateXErrors()
{
   #if JUCE_LINUX
    // Xlib's default handler ends the process. JUCE replaces it only in applications; a
    // plug-in lives with its host's, and the tests play the host.
    XSetErrorHandler (ignoreXError);
   #endif
}
} // namespace messageloop
