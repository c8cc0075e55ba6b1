/*
 * Test doubles and helpers for the centre's tests. FakeVisualSource stands in for the engine's
 * visual source: tests write its atomic state, sample bank and rings directly, and it hands them
 * back as copies and as a bank view. Bank reads follow a generation rule: a read is refused while
 * the generation is odd, and it fails if the generation changes while the reader or the duringRead
 * hook runs. HostRecord listens to a processor and logs every parameter value and gesture begin or
 * end, so tests can query them later. Free helpers set and read plain parameter values and paint
 * components into images for pixel checks.
 */
#include "support/CentreFixture.h"

#include <cmath>
#include <cstdlib>

namespace qw::test {

FakeVisualSource::FakeVisualSource() = default;

// frame holds only two samples, so channels must be at most 2. A negative length gives an empty
// buffer and writes nothing, and the write position is reset so the frames start at index 0.
void FakeVisualSource::setBank(int channels, int length, std::function<float(int, int)> const& sample, double rate)
{
    bankChannels = channels;
    bankLength = length;
    bankRate = rate;
    buffer.setSize(channels, std::max(length, 0));
    std::vector<float> frame(2, 0.0f);
    buffer.setWritePosition(0);
    for (int i = 0; i < length; ++i)
    {
        for (int c = 0; c < channels; ++c)
            frame[static_cast<std::size_t>(c)] = sample(c, i);
        buffer.writeFrame(frame.data(), channels);
    }
}

void FakeVisualSource::freeze(float seconds, float copied, float origin)
{
    state.freezeState.store(2);
    state.captureSeconds.store(seconds);
    state.copiedSeconds.store(copied);
    state.captureOriginSeconds.store(origin);
}

// A channels value of zero or less falls back to the bank's own channel count. validLength is the
// full length, so the view is always complete.
qw::dsp::CapturedBankView FakeVisualSource::bankView(int channels) const
{
    qw::dsp::CapturedBankView view;
    view.bank = &buffer;
    view.length = bankLength;
    view.validLength = bankLength;
    view.channels = channels > 0 ? channels : bankChannels;
    view.sampleRate = bankRate;
    return view;
}

// The reader is never called when the source refuses or the generation is odd. The read succeeds
// only if the generation is unchanged after both the reader and duringRead, so a test can bump it
// in duringRead to fake a write during the read.
bool FakeVisualSource::readCapturedBank(std::function<void(qw::dsp::CapturedBankView const&)> const& reader) const
{
    if (refuse || (generation & 1) != 0)
        return false;
    ++reads;
    int const before = generation;
    reader(bankView());
    if (duringRead)
        duringRead();
    return generation == before;
}

// Both ring reads copy the whole array and always report 1000, whatever the contents.
int FakeVisualSource::readLiveRing(std::array<float, 2000>& out) const
{
    out = live;
    return 1000;
}

int FakeVisualSource::readGateRing(std::array<float, 3000>& out) const
{
    out = gate;
    return 1000;
}

// The listener is added here and removed in the destructor, so the processor must outlive the
// record.
HostRecord::HostRecord(juce::AudioProcessor& p) : processor(p)
{
    processor.addListener(this);
}

HostRecord::~HostRecord()
{
    processor.removeListener(this);
}

// For an index that is not a RangedAudioParameter, the id is empty and plainOf returns the
// normalised value unchanged.
juce::String HostRecord::idOf(int index) const
{
    if (auto* p = dynamic_cast<juce::RangedAudioParameter*>(processor.getParameters()[index]))
        return p->getParameterID();
    return {};
}

float HostRecord::plainOf(int index, float normalised) const
{
    if (auto* p = dynamic_cast<juce::RangedAudioParameter*>(processor.getParameters()[index]))
        return p->convertFrom0to1(normalised);
    return normalised;
}

void HostRecord::audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value)
{
    events.push_back({ "value", idOf(index), plainOf(index, value) });
}

void HostRecord::audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index)
{
    events.push_back({ "begin", idOf(index), 0.0f });
}

void HostRecord::audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index)
{
    events.push_back({ "end", idOf(index), 0.0f });
}

// Value events are left out, and the others are joined with single spaces, for example "begin mix
// end mix".
std::string HostRecord::gestures() const
{
    std::string out;
    for (auto const& e : events)
        if (e.kind != "value")
            out += (out.empty() ? "" : " ") + (e.kind + " " + e.id).toStdString();
    return out;
}

std::vector<float> HostRecord::values(juce::String const& id) const
{
    std::vector<float> out;
    for (auto const& e : events)
        if (e.kind == "value" && e.id == id)
            out.push_back(e.plain);
    return out;
}

int HostRecord::count(juce::String const& kind, juce::String const& id) const
{
    int n = 0;
    for (auto const& e : events)
        n += e.kind == kind && e.id == id ? 1 : 0;
    return n;
}

float plainValue(juce::AudioProcessorValueTreeState& tree, juce::String const& id)
{
    auto* p = tree.getParameter(id);
    return p->convertFrom0to1(p->getValue());
}

void setPlainValue(juce::AudioProcessorValueTreeState& tree, juce::String const& id, float value)
{
    auto* p = tree.getParameter(id);
    // Goes through setValueNotifyingHost so that listeners such as HostRecord see the change.
    p->setValueNotifyingHost(p->convertTo0to1(value));
}

// The image is at least 1 by 1 even for a component with no size, and it is filled with the
// background first so that inked can compare against it.
juce::Image paintedImage(juce::Component& component, juce::Colour background)
{
    juce::Image image(juce::Image::ARGB, std::max(1, component.getWidth()), std::max(1, component.getHeight()), true,
                      juce::SoftwareImageType());
    juce::Graphics g(image);
    g.fillAll(background);
    component.paintEntireComponent(g, false);
    return image;
}

// Alpha is ignored. For example, with a black background, the pixel (5, 0, 0) and a tolerance of
// 4, the red channel differs by 5, so the pixel counts as inked.
bool inked(juce::Image const& image, int x, int y, juce::Colour background, int tolerance)
{
    auto const c = image.getPixelAt(x, y);
    return std::abs(c.getRed() - background.getRed()) > tolerance || std::abs(c.getGreen() - background.getGreen()) > tolerance
        || std::abs(c.getBlue() - background.getBlue()) > tolerance;
}

}
