/*
 * Reads back from the X server what tests put on screen. Each function opens its own connection to
 * the display named by DISPLAY, which DisplayHandle closes on every return path. Each also
 * installs a process-wide handler that ignores X errors, so a vanished window gives an empty
 * result instead of ending the process.
 */
#include "XScreenshot.h"

// Xlib's macros (None, Bool, Status...) must not reach JUCE's headers, so it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace
{
struct DisplayCloser
{
    void operator() (Display* display) const { XCloseDisplay (display); }
};

using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// Xlib reports a vanished window through an error handler that exits by default.
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }

// Counts trailing zero bits, e.g. 0xff00 gives 8; a zero mask gives 0.
int shiftOf (unsigned long mask)
{
    int shift = 0;

    while (mask != 0 && (mask & 1) == 0)
    {
        mask >>= 1;
        ++shift;
    }

    return shift;
}

// Scales a channel of any bit depth to 0–255, e.g. a 5-bit value of 16 gives 16 * 255 / 31 = 131;
// a zero mask gives 0.
juce::uint8 channel (unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;

    const auto value = (pixel & mask) >> shiftOf (mask);
    const auto maximum = mask >> shiftOf (mask);
    return static_cast<juce::uint8> (value * 255 / maximum);
}
} // namespace

namespace xscreen
{
juce::Image grabScreenArea (juce::Rectangle<int> area)
{
    DisplayHandle display (XOpenDisplay (nullptr));

    if (display == nullptr || area.isEmpty())
        return {};

    XSetErrorHandler (ignoreXErrors);
    const auto root = DefaultRootWindow (display.get());
    XWindowAttributes rootAttributes;

    // XGetImage on the root needs the area to lie inside it, so areas partly off the screen are
    // refused here.
    if (XGetWindowAttributes (display.get(), root, &rootAttributes) == 0
        || ! juce::Rectangle<int> (rootAttributes.width, rootAttributes.height).contains (area))
        return {};

    auto* pixels = XGetImage (display.get(), root, area.getX(), area.getY(),
                              static_cast<unsigned int> (area.getWidth()), static_cast<unsigned int> (area.getHeight()),
                              AllPlanes, ZPixmap);

    if (pixels == nullptr)
        return {};

    // The last argument leaves the image uncleared, since the loop writes every pixel.
    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);

    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            // XGetPixel hides the server's pixel layout; the image's own masks then split it into
            // channels.
            const auto pixel = XGetPixel (pixels, x, y);
            image.setPixelAt (x, y, juce::Colour (channel (pixel, pixels->red_mask),
                                                  channel (pixel, pixels->green_mask),
                                                  channel (pixel, pixels->blue_mask)));
        }

    // Freed before display's destructor closes the connection on return.
    XDestroyImage (pixels);
    return image;
}

juce::Rectangle<int> windowArea (unsigned long windowId)
{
    DisplayHandle display (XOpenDisplay (nullptr));

    if (display == nullptr)
        return {};

    XSetErrorHandler (ignoreXErrors);
    XWindowAttributes attributes;

    if (XGetWindowAttributes (display.get(), static_cast<::Window> (windowId), &attributes) == 0)
        return {};

    int screenX = 0, screenY = 0;
    ::Window child = 0;
    // Maps the window's own origin to root coordinates. Width and height come from the window's
    // attributes, so the area leaves out the frame.
    XTranslateCoordinates (display.get(), static_cast<::Window> (windowId), DefaultRootWindow (display.get()),
                           0, 0, &screenX, &screenY, &child);
    return { screenX, screenY, attributes.width, attributes.height };
}

unsigned long activeWindow()
{
    DisplayHandle display (XOpenDisplay (nullptr));

    if (display == nullptr)
        return 0;

    XSetErrorHandler (ignoreXErrors);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    unsigned long active = 0;

    // Asks for one 32-bit item and checks type, format and count before reading it. Xlib hands
    // format-32 data back as longs, hence the unsigned long read.
    if (XGetWindowProperty (display.get(), DefaultRootWindow (display.get()), XInternAtom (display.get(), "_NET_ACTIVE_WINDOW", False),
                            0, 1, False, XA_WINDOW, &type, &format, &count, &remaining, &data) == Success
        && data != nullptr && type == XA_WINDOW && format == 32 && count == 1)
        active = *reinterpret_cast<unsigned long*> (data);

    // Xlib may allocate data even when the checks above fail, so it is freed whenever set.
    if (data != nullptr)
        XFree (data);

    return active;
}
} // namespace xscreen
