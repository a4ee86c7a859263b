#pragma once

#include <functional>

/** The message loop as the tests run it: JUCE's own loop, plus the X events that loop would
    otherwise leave waiting. */
namespace messageloop
{
/** Runs JUCE's message loop for about this many milliseconds, then hands JUCE any events of
    its X display that Xlib has already read off the connection. */
void runFor (int milliseconds);

/** Runs the loop in slices until the condition holds, for at most maxSlices slices; returns
    whether it holds. */
bool runUntil (const std::function<bool()>& condition, int maxSlices, int sliceMilliseconds = 10);

/** Makes X protocol errors harmless to this process, as JUCE's applications and plug-in hosts
    do: a window the window manager has just destroyed may still be named in a request. */
void tolerateXErrors();
} // namespace messageloop
