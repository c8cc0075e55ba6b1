#pragma once

// Shared pieces of the centre's tests: a visual source the test steers where
// the engine cannot be (odd generations, changes during a read, banks of any
// shape), the processor's real parameters with what the host is told about
// them, and software images of a pane.

#include "plugin/processor/AloftProcessor.h"
#include "plugin/processor/AloftVisualSource.h"
#include "plugin/ui/Theme.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace qw::test {

class FakeVisualSource final : public qw::dsp::AloftVisualSource
{
public:
    FakeVisualSource();

    void requestVisualSnapshot() const override { ++snapshots; }
    qw::dsp::AloftVisualState const* visualState() const override { return &state; }
    int captureGeneration() const override { return generation; }
    bool readCapturedBank(std::function<void(qw::dsp::CapturedBankView const&)> const& reader) const override;
    int readLiveRing(std::array<float, 2000>& out) const override;
    int readGateRing(std::array<float, 3000>& out) const override;
    float playbackHeadPosition() const override { return head; }
    int voicePoolSize() const override { return pool; }
    float attackThresholdGain() const override { return threshold; }
    void setReadPosition(float p) const override { requestedPositions.push_back(p); }

    // A bank of `length` samples per channel in a buffer of the same size,
    // sample(channel, index) giving the values.
    void setBank(int channels, int length, std::function<float(int, int)> const& sample, double sampleRate = 48000.0);
    // The bank as readCapturedBank hands it to its reader, optionally with
    // another channel count.
    qw::dsp::CapturedBankView bankView(int channels = 0) const;
    // A frozen bank of the given seconds with `copied` seconds of it copied.
    void freeze(float seconds, float copied, float originSeconds = 0.0f);

    qw::dsp::AloftVisualState state;
    qw::dsp::CircularAudioBuffer buffer;
    int bankChannels = 0;
    int bankLength = 0;
    double bankRate = 48000.0;
    int generation = 2;
    bool refuse = false;               // every read refused (as while odd)
    std::function<void()> duringRead;  // runs inside the reader, after it
    std::array<float, 2000> live {};
    std::array<float, 3000> gate {};
    float head = -1.0f;
    int pool = 128;
    float threshold = 1.0f;
    mutable int snapshots = 0;
    mutable int reads = 0;
    mutable std::vector<float> requestedPositions;
};

// The processor's parameter tree with every change the host is told about,
// in order: "begin <id>", "value <id> <plain value>", "end <id>".
class HostRecord final : public juce::AudioProcessorListener
{
public:
    explicit HostRecord(juce::AudioProcessor& processor);
    ~HostRecord() override;

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override;
    void audioProcessorChanged(juce::AudioProcessor*, ChangeDetails const&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override;

    // Begins and ends only, e.g. "begin aloft.attack.threshold end aloft.attack.threshold".
    std::string gestures() const;
    // The plain values sent for one id.
    std::vector<float> values(juce::String const& id) const;
    int count(juce::String const& kind, juce::String const& id) const;
    void clear() { events.clear(); }

    struct Event
    {
        juce::String kind;
        juce::String id;
        float plain = 0.0f;
    };
    std::vector<Event> events;

private:
    juce::String idOf(int index) const;
    float plainOf(int index, float normalised) const;
    juce::AudioProcessor& processor;
};

// The plain value of a parameter of the tree, and setting one.
float plainValue(juce::AudioProcessorValueTreeState& tree, juce::String const& id);
void setPlainValue(juce::AudioProcessorValueTreeState& tree, juce::String const& id, float value);

// A component painted on its own into a software image of its size.
juce::Image paintedImage(juce::Component& component, juce::Colour background = juce::Colour(0xfff8f9fb));

// Whether a pixel differs visibly from the colour.
bool inked(juce::Image const& image, int x, int y, juce::Colour background, int tolerance = 8);

// Puts the shared theme tokens back when a test ends.
struct TokensGuard
{
    TokensGuard() : saved(qw::ui::Theme::sharedTokens()) {}
    ~TokensGuard() { qw::ui::Theme::sharedTokens() = saved; }
    qw::spec::ThemeTokens saved;
};

}
