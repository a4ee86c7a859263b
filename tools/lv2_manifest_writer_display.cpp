// Linked into JUCE's LV2 manifest writer, which loads the plug-in during the build. It needs no
// window, so it is kept off any X server: one that goes away while the writer is connected ends
// the writer with an X I/O error and fails the build. No server listens on this display.
#include <cstdlib>

namespace
{
const int noDisplay = ::setenv ("DISPLAY", ":65000", 1);
}
