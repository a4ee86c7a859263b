#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

/** Draws a knob as one picture of a knob seen from the front, scaled to the knob's diameter and
    turned about its centre in proportion to the knob's position; nothing else. */
class KnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    KnobLookAndFeel();
    ~KnobLookAndFeel() override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    /** Held at the knobs' diameter after the first draw, so later draws never rescale. */
    juce::Image knobImage;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobLookAndFeel)
};

/** The eight rotary knobs of the window, each attached to its parameter, placed by fractions of
    the panel's own size. The panel itself draws nothing. */
class Knobs : public juce::Component
{
public:
    explicit Knobs (PluginAudioProcessor& processor);
    ~Knobs() override;

    void resized() override;

private:
    // Declared first so that it outlives the knobs that point to it.
    KnobLookAndFeel knobLookAndFeel;

    std::unique_ptr<juce::Slider> gainBottomSlider;
    std::unique_ptr<juce::Slider> freqBottomSlider;
    std::unique_ptr<juce::Slider> qBottomSlider;
    std::unique_ptr<juce::Slider> distorBottomSlider;
    std::unique_ptr<juce::Slider> gainTopSlider;
    std::unique_ptr<juce::Slider> freqTopSlider;
    std::unique_ptr<juce::Slider> qTopSlider;
    std::unique_ptr<juce::Slider> distorTopSlider;

    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> gainBottomAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> freqBottomAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> qBottomAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> distorBottomAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> gainTopAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> freqTopAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> qTopAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> distorTopAttachment;

    PluginAudioProcessor& audioProcessor;

    /** The knobs in declaration order, which is also their order from left to right. */
    std::array<juce::Slider*, 8> sliders() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knobs)
};
