// Opening the window with its pictures already in JUCE's image cache: from createEditor to the
// first complete paint into an image, against the floor of the same paint's largest part, a
// plain component that draws the cached background at the window's size.

#include "BinaryData.h"
#include "PluginProcessor.h"
#include "TestFolders.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

namespace
{
constexpr int windowWidth = 1163, windowHeight = 242, menuBarHeight = 49;

PluginAudioProcessor* processor = nullptr;

juce::Image paintIntoImage (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

void openWindowAndPaint (benchmark::State& state)
{
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
        benchmark::DoNotOptimize (paintIntoImage (*editor));

        state.PauseTiming();
        editor.reset();
        state.ResumeTiming();
    }
}

/** The background, cached, drawn at half size below the menu bar's strip on black. */
class BackgroundOnly : public juce::Component
{
public:
    BackgroundOnly()
        : background (juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize))
    {
        setSize (windowWidth, windowHeight);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::black);
        g.drawImage (background, juce::Rectangle<float> (0.0f, static_cast<float> (menuBarHeight),
                                                         static_cast<float> (windowWidth), static_cast<float> (windowHeight - menuBarHeight)));
    }

private:
    juce::Image background;
};

void backgroundFloor (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto floor = std::make_unique<BackgroundOnly>();
        benchmark::DoNotOptimize (paintIntoImage (*floor));

        state.PauseTiming();
        floor.reset();
        state.ResumeTiming();
    }
}

/** A later paint of a window that is already open: its steady cost. */
void repaintOpenWindow (benchmark::State& state)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
    paintIntoImage (*editor);

    for (auto _ : state)
        benchmark::DoNotOptimize (paintIntoImage (*editor));
}
} // namespace

BENCHMARK (openWindowAndPaint)->Unit (benchmark::kMillisecond);
BENCHMARK (backgroundFloor)->Unit (benchmark::kMillisecond);
BENCHMARK (repaintOpenWindow)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    TestFolders folders;
    PluginAudioProcessor shared;
    processor = &shared;

    // Decode every picture once, so that every measured opening finds them in the cache; no
    // message loop runs here, and the long timeout says so too: nothing is purged meanwhile.
    juce::ImageCache::setCacheTimeout (3600 * 1000);
    {
        std::unique_ptr<juce::AudioProcessorEditor> warmUp (shared.createEditorIfNeeded());
        paintIntoImage (*warmUp);
        BackgroundOnly floor;
        paintIntoImage (floor);
    }

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
