#pragma once

#include <juce_graphics/juce_graphics.h>

/** What the X server shows, read back through Xlib on the display named by DISPLAY: the
    pixels a user would see, whichever process or toolkit drew them. */
namespace xscreen
{
/** An area of the screen, in screen pixels; an invalid image when there is no display or
    the area is not on the screen. */
juce::Image grabScreenArea (juce::Rectangle<int> area);

/** A window's area on the screen, without the window manager's frame; empty when the window
    does not exist. */
juce::Rectangle<int> windowArea (unsigned long windowId);

/** The window the window manager names active (_NET_ACTIVE_WINDOW on the root window); 0 when
    it names none or there is no display. */
unsigned long activeWindow();
} // namespace xscreen
