#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestrowave
{
/** Look-and-feel of the preset label, its editor and the preset popup menu: the seven-segment
    display font at height 30 and a black popup background. */
class LabelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    LabelLookAndFeel();
    ~LabelLookAndFeel() override;

    juce::Font getPopupMenuFont() override;
    juce::Font getLabelFont (juce::Label&) override;

    /** The display typeface, made once from the embedded font and shared by every user. */
    static juce::Typeface::Ptr getDigitalFont();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabelLookAndFeel)
};

/** The preset label: the current preset's number and name, whose name a double-click edits. */
class Label : public juce::Component,
              public juce::Label::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void labelNameChange (int index, juce::String name) = 0;
    };

    Label();
    ~Label() override;

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    void labelTextChanged (juce::Label* changedLabel) override;
    void editorShown (juce::Label* changedLabel, juce::TextEditor& editor) override;

    void addListener (Listener* listener);

    /** The number before a preset's name: Factory presets count from 0, all others from 1;
        at least two digits, then a point. */
    static juce::String getIndexString (int index, bool isFactory);

    juce::ListenerList<Listener> listeners;
    int index = 0;
    juce::String text;
    juce::Label label;
    LabelLookAndFeel lookAndFeel;
    bool isFactory = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Label)
};
} // namespace kestrowave
