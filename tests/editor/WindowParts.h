#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

/** Finds the parts of an open plug-in window by walking its component tree, the way a reader
    of the screen would, so that tests need nothing private of the editor. */
namespace windowparts
{
constexpr int numKnobs = 8;

/** The eight knob parameters in the window's order from left to right, with the ranges and
    defaults the processor declares. */
struct KnobParameter
{
    const char* id;
    float start, end, defaultValue;
    const char* suffix;
};

inline const std::array<KnobParameter, numKnobs> knobParameters { {
    { "GAIN_BOTTOM", -25.0f, 25.0f, 0.0f, " dB" },
    { "FREQ_BOTTOM", 10.0f, 800.0f, 405.0f, " Hz" },
    { "Q_BOTTOM", 0.3f, 5.0f, 2.66f, "" },
    { "DISTOR_BOTTOM", 1.0f, 100.0f, 1.0f, "" },
    { "GAIN_TOP", -25.0f, 25.0f, 0.0f, " dB" },
    { "FREQ_TOP", 200.0f, 2000.0f, 1100.0f, " Hz" },
    { "Q_TOP", 0.3f, 5.0f, 2.66f, "" },
    { "DISTOR_TOP", 1.0f, 100.0f, 1.0f, "" },
} };

struct Parts
{
    juce::Component* container = nullptr;
    juce::ImageComponent* background = nullptr;
    juce::Component* knobPanel = nullptr;
    std::array<juce::Slider*, numKnobs> knobs {};
    juce::Component* destroyButton = nullptr;
    juce::ImageButton* destroyImageButton = nullptr;
    std::array<juce::Label*, numKnobs> valueLabels {};
    juce::Component* menuBar = nullptr;

    /** True when every part was found where it belongs. */
    bool complete() const;
};

/** Children of the container from back to front: the background, the knob panel, the destroy
    button, the eight value labels, the menu bar. */
Parts find (juce::Component& editor);

/** The window the host gets, made the way JUCE's plug-in client makes it. */
std::unique_ptr<juce::AudioProcessorEditor> open (PluginAudioProcessor& processor);

/** Sets a parameter as the host does, by its plain value. */
void setFromHost (PluginAudioProcessor& processor, const char* parameterID, float plainValue);

float plainValue (PluginAudioProcessor& processor, const char* parameterID);

/** Runs the message loop, in bounded slices, until the condition holds; returns whether it did. */
bool runMessageLoopUntil (const std::function<bool()>& condition, int maxSlices = 500);

/** Runs the message loop until a 50 ms timer of its own has fired this many times (bounded). */
void runTimerTicks (int ticks);

/** The component as JUCE paints it, into an image of its own size. */
juce::Image render (juce::Component& component);

/** The largest difference of any colour channel between two images of the same size, or
    256 when their sizes differ. */
int largestChannelDifference (const juce::Image& a, const juce::Image& b);

/** The number of pixels whose largest channel difference exceeds the tolerance. */
int pixelsDifferingBeyond (const juce::Image& a, const juce::Image& b, int tolerance);

/** The angle, clockwise from straight up in degrees [0, 360), of the knob picture's gold
    pointer dot about the given centre, found by colour in the ring where the dot runs;
    negative when no dot is found. */
double pointerDotAngle (const juce::Image& image, juce::Point<float> centre, float ringInner, float ringOuter);

/** The centre of the pointer dot's pixels (same rules as pointerDotAngle). */
juce::Point<double> pointerDotCentre (const juce::Image& image, juce::Point<float> centre, float ringInner, float ringOuter);
} // namespace windowparts
