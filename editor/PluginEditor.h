#pragma once

#include "Knobs.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

/** The window's switch for destroy mode: one image toggle attached to "DESTROY", pale while off,
    red while on or held down. */
class DestroyButton : public juce::Component
{
public:
    explicit DestroyButton (PluginAudioProcessor& processor);
    ~DestroyButton() override;

    void resized() override;

private:
    std::unique_ptr<juce::ImageButton> button;
    juce::Image onImage;
    juce::Image offImage;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;
    PluginAudioProcessor& audioProcessor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DestroyButton)
};

/** The plug-in's window: the background, the knob panel, the destroy button, eight value labels
    and the preset menu bar across the top, at one fixed size taken from the artwork. */
class PluginAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   public juce::Timer
{
public:
    explicit PluginAudioProcessorEditor (PluginAudioProcessor& processor);
    ~PluginAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void timerCallback() override;
    void setLabelAppearance (juce::Label& label);

    struct ValueLabel
    {
        juce::Label& label;
        const char* parameterID;
        const char* suffix;
        float relativeX;
    };

    /** The eight value labels in declaration order, which is also their order from left to right. */
    std::array<ValueLabel, 8> valueLabels();

    /** The parameter's plain value in JUCE's float form, then the label's unit. */
    juce::String valueText (const ValueLabel& valueLabel) const;

    int editorWidth = 0;
    int editorHeight = 0;
    juce::ImageComponent background;
    std::unique_ptr<juce::Component> menuBar;
    std::unique_ptr<juce::Component> container;
    Knobs knobs;
    DestroyButton destroyButton;
    juce::Label gainBottomLabel;
    juce::Label freqBottomLabel;
    juce::Label qBottomLabel;
    juce::Label distorBottomLabel;
    juce::Label gainTopLabel;
    juce::Label freqTopLabel;
    juce::Label qTopLabel;
    juce::Label distorTopLabel;
    PluginAudioProcessor& audioProcessor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginAudioProcessorEditor)
};
