#include "kestrowave_updateNotice.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;

    // No test asks the real update service: a test that wants one starts its own on 127.0.0.1.
    const kestrowave::UpdateNotice::ScopedServiceHost noUpdateService { {} };

    return RUN_ALL_TESTS();
}
