#pragma once

/** JUCE reads its X connection only when poll() finds bytes on the socket. Whatever Xlib has
    already taken off the socket while it waited for a reply (an XSync, a GetProperty, the wait
    for a shared-memory paint) sits in Xlib's queue until some later event happens to arrive;
    on a quiet X server that may be never. The XEmbed component that holds a hosted LV2 window
    learns of that window through such events (CreateNotify, ConfigureNotify), so a host that
    waits for the plug-in to show hands JUCE every queued event as it waits. */
void dispatchQueuedXEvents();
