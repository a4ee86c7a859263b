#include "MessageLoop.h"
#include "kestrowave_updateNotice.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // JUCE takes an empty DISPLAY for :0, which may be another test program's private X server
    // that goes away mid-test and takes this process with it. Without a display of its own, a
    // test (and every process it starts) names one that does not exist, and runs headless.
    if (const auto* display = std::getenv ("DISPLAY"); display == nullptr || *display == '\0')
        setenv ("DISPLAY", ":65000", 1);

    messageloop::tolerateXErrors();
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;

    // No test asks the real update service: a test that wants one starts its own on 127.0.0.1.
    const kestrowave::UpdateNotice::ScopedServiceHost noUpdateService { {} };

    const auto result = RUN_ALL_TESTS();

    // An abandoned request's threads end on their own, within their connection time-out; the
    // program waits for them (bounded), so that none is cut off mid-way by the end of the process
    // and the leak checker sees every one of them finished.
    for (int i = 0; i < 300 && kestrowave::UpdateNotice::requestsUnderWay() > 0; ++i)
        juce::Thread::sleep (100);

    return result;
}
