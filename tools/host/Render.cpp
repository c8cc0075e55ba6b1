/*
 * Renders an input through one or more loaded instances and reports the result as JSON. render
 * first prepares the input: a file or the demo sound, resampled and mapped to one or two channels.
 * It then loads each instance with its own automation schedule and runs each instance's block loop
 * on its own thread, while the calling thread keeps dispatching messages. The loops apply
 * scheduled parameter changes and mid-render preparations at block boundaries. Finally the first
 * instance's output is written as WAV, optionally with its component state, and each output is
 * digested and compared with the first.
 */
#include "tools/host/Render.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <malloc.h>
#include <thread>

#include <juce_audio_formats/juce_audio_formats.h>

#include "tools/host/DemoSound.h"

namespace qw::host {

namespace {

// Fails when no registered format reads the file, when it has no channels, or when its length does
// not fit an int sample count.
bool readAudio(std::string const& file, juce::AudioBuffer<float>& audio, double& rate, std::string& error)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(
        formats.createReaderFor(juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(file))));
    if (reader == nullptr)
    {
        error = "cannot read audio file: " + file;
        return false;
    }
    if (reader->lengthInSamples > std::numeric_limits<int>::max() || reader->numChannels < 1)
    {
        error = "unsupported audio file: " + file;
        return false;
    }
    auto const length = static_cast<int>(reader->lengthInSamples);
    audio.setSize(static_cast<int>(reader->numChannels), length);
    reader->read(&audio, 0, length, 0, true, true);
    rate = reader->sampleRate;
    return true;
}

// The ratio counts source samples per output sample: 96000 to 48000 gives 2, so 1000 input samples
// become floor(1000 / 2) = 500. Each channel gets a fresh interpolator, so no state carries from
// one channel to the next.
juce::AudioBuffer<float> resampled(juce::AudioBuffer<float> const& in, double fromRate, double toRate)
{
    if (fromRate == toRate || in.getNumSamples() == 0)
        return in;
    double const ratio = fromRate / toRate;
    auto const length = static_cast<int>(std::floor(in.getNumSamples() / ratio));
    juce::AudioBuffer<float> out(in.getNumChannels(), length);
    for (int c = 0; c < in.getNumChannels(); ++c)
    {
        juce::LagrangeInterpolator interpolator;
        interpolator.process(ratio, in.getReadPointer(c), out.getWritePointer(c), length,
                             in.getNumSamples(), 0);
    }
    return out;
}

// Mixing down to mono averages all channels with gain 1/n. Any other count copies each output
// channel from the same input channel, or from the last one when the input has fewer, so mono
// becomes two identical channels.
juce::AudioBuffer<float> withChannels(juce::AudioBuffer<float> const& in, int channels)
{
    if (in.getNumChannels() == channels)
        return in;
    juce::AudioBuffer<float> out(channels, in.getNumSamples());
    out.clear();
    if (channels == 1)
    {
        float const gain = 1.0f / static_cast<float>(in.getNumChannels());
        for (int c = 0; c < in.getNumChannels(); ++c)
            out.addFrom(0, 0, in, c, 0, in.getNumSamples(), gain);
    }
    else
    {
        for (int c = 0; c < channels; ++c)
            out.copyFrom(c, 0, in, std::min(c, in.getNumChannels() - 1), 0, in.getNumSamples());
    }
    return out;
}

}

// Without a file, the demo sound is made at the requested rate (48000 when none is given) and
// channel count (2 when none), so it needs no resampling. A file keeps its own rate unless one is
// requested. The channel check runs after loading, so a six-channel file is accepted when channels
// asks for 1 or 2.
bool prepareInput(std::string const& inputFile, double demoSeconds, double sampleRate, int channels,
                  juce::AudioBuffer<float>& input, double& rate, std::string& error)
{
    juce::AudioBuffer<float> source;
    double sourceRate = 48000.0;
    if (inputFile.empty())
    {
        if (sampleRate > 0.0)
            sourceRate = sampleRate;
        source = makeDemoSound(sourceRate, channels > 0 ? channels : 2, demoSeconds);
    }
    else if (!readAudio(inputFile, source, sourceRate, error))
    {
        return false;
    }
    rate = sampleRate > 0.0 ? sampleRate : sourceRate;
    int const wanted = channels > 0 ? channels : source.getNumChannels();
    if (wanted != 1 && wanted != 2)
    {
        error = "channels must be 1 or 2";
        return false;
    }
    // Resampling comes before channel mapping, so a stereo file requested as mono is resampled on
    // both channels and then averaged.
    input = withChannels(resampled(source, sourceRate, rate), wanted);
    return true;
}

// upper_bound places the change after any already at the same sample, so changes due at one sample
// are applied in the order they were added.
void ChangeSchedule::add(juce::AudioProcessorParameter& parameter, juce::int64 sample, float value, bool pulse)
{
    Change const change { &parameter, sample, value, pulse };
    auto const at = std::upper_bound(changes.begin(), changes.end(), sample,
                                     [](juce::int64 s, Change const& c) { return s < c.sample; });
    changes.insert(at, change);
}

// Seconds become samples by rounding, so 1.5 s at 48000 Hz is sample 72000. Freeze is set to 1 and
// held; release is a pulse. An empty list skips the lookup, so a plug-in lacking that parameter
// fails only when times are given, and a failed freeze lookup stops before release is tried.
bool ChangeSchedule::addFreezeAndRelease(PluginSession& session, std::vector<double> const& freezeTimes,
                                         std::vector<double> const& releaseTimes, double rate, std::string& error)
{
    auto addTimes = [&](std::vector<double> const& times, char const* id, bool pulse) {
        if (times.empty())
            return true;
        auto* parameter = session.findParameter(id);
        if (parameter == nullptr)
        {
            error = std::string("the plug-in has no parameter ") + id;
            return false;
        }
        for (double t : times)
            add(*parameter, static_cast<juce::int64>(std::llround(t * rate)), 1.0f, pulse);
        return true;
    };
    return addTimes(freezeTimes, "aloft.freeze", false) && addTimes(releaseTimes, "aloft.release", true);
}

// Pulses from the previous block end first, so a pulse holds its value for exactly one block. Then
// every change due at or before the block's first sample is applied: with 64-sample blocks, a
// change at sample 100 takes effect in the block starting at 128.
void ChangeSchedule::beforeBlock(juce::int64 position)
{
    for (auto* p : pulsesToEnd)
        PluginSession::setNormalised(*p, 0.0f);
    pulsesToEnd.clear();
    while (next < changes.size() && changes[next].sample <= position)
    {
        auto const& c = changes[next++];
        PluginSession::setNormalised(*c.parameter, c.value);
        if (c.pulse)
            pulsesToEnd.push_back(c.parameter);
    }
}

// A missing path or a directory fails the same way as an unreadable file.
bool readFileBytes(std::string const& file, juce::MemoryBlock& bytes, std::string& error)
{
    auto const f = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(file));
    if (!f.existsAsFile() || !f.loadFileAsData(bytes))
    {
        error = "cannot read file: " + file;
        return false;
    }
    return true;
}

bool writeFileBytes(std::string const& file, juce::MemoryBlock const& bytes, std::string& error)
{
    auto const f = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(file));
    if (!f.replaceWithData(bytes.getData(), bytes.getSize()))
    {
        error = "cannot write file: " + file;
        return false;
    }
    return true;
}

// Stops at the first unknown parameter, after applying the settings before it. Non-text values
// parse as floats, so a non-numeric value reads as 0 before clamping.
bool applySettings(PluginSession& session, std::vector<ParameterSetting> const& settings, std::string& error)
{
    for (auto const& s : settings)
    {
        auto* parameter = session.findParameter(s.parameter);
        if (parameter == nullptr)
        {
            error = "no such parameter: " + s.parameter.toStdString();
            return false;
        }
        if (s.isText)
            PluginSession::setFromText(*parameter, s.value);
        else
            PluginSession::setNormalised(*parameter, s.value.getFloatValue());
    }
    return true;
}

// The layout is set before any state is restored, and the explicit settings come last, so they
// override values the restored state holds.
bool setUpSession(PluginSession& session, int channels, std::string const& stateIn,
                  std::vector<ParameterSetting> const& initial, std::string& error)
{
    auto const set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    if (!session.plugin().setBusesLayout(layout))
    {
        error = "the plug-in refuses " + std::to_string(channels) + " channel(s) in and out";
        return false;
    }
    if (!stateIn.empty())
    {
        juce::MemoryBlock bytes;
        if (!readFileBytes(stateIn, bytes, error))
            return false;
        session.restoreComponentState(bytes);
    }
    return applySettings(session, initial, error);
}

namespace {

// A render is playback, as a DAW's export is: the transport reports playing
// at the block's position. A VST3 plug-in built with JUCE applies the values
// the host hands its controller to the processor only while the transport is
// stopped; were it stopped here, the host's own echoes of earlier values (they
// reach the controller later, on the message thread) could rewind a
// parameter the audio thread has moved on since.
class RenderTransport : public juce::AudioPlayHead
{
public:
    explicit RenderTransport(double sampleRate) : rate(sampleRate) {}

    void moveTo(std::int64_t sample) { position.store(sample, std::memory_order_relaxed); }

    // Always reports playing at the stored position, with seconds derived from it: sample 96000 at
    // 48000 Hz is 2.0 s.
    juce::Optional<PositionInfo> getPosition() const override
    {
        auto const sample = position.load(std::memory_order_relaxed);
        PositionInfo info;
        info.setIsPlaying(true);
        info.setTimeInSamples(sample);
        info.setTimeInSeconds(static_cast<double>(sample) / rate);
        return info;
    }

private:
    double rate;
    std::atomic<std::int64_t> position { 0 };
};

// One loaded instance with its own copy of the automation (parameter pointers
// belong to one instance) and its own output.
struct Instance
{
    std::unique_ptr<PluginSession> session;
    ChangeSchedule changes;
    juce::AudioBuffer<float> output;
    // Counts processed blocks and also picks the next entry of the block pattern.
    int blocks = 0;
    int preparations = 0; // done in the middle of the render
    // Written by the instance's thread after each block and read by the message thread to time the
    // first heap sample.
    std::atomic<int> rendered { 0 };
    std::unique_ptr<RenderTransport> transport;
};

// The automation's parameters are looked up in this instance's own session, since the pointers its
// schedule stores belong to it. Any unknown parameter fails the whole load.
bool loadInstance(RenderSettings const& settings, double rate, int channels, int maxBlock, Instance& instance,
                  std::string& error)
{
    instance.session = PluginSession::load(settings.bundle, rate, maxBlock, error);
    if (instance.session == nullptr)
        return false;
    auto& session = *instance.session;
    if (!setUpSession(session, channels, settings.stateIn, settings.initial, error))
        return false;

    for (auto const& a : settings.automation)
    {
        auto* parameter = session.findParameter(a.parameter);
        if (parameter == nullptr)
        {
            error = "no such parameter: " + a.parameter.toStdString();
            return false;
        }
        instance.changes.add(*parameter, a.sample, a.value, a.pulse);
    }
    return instance.changes.addFreezeAndRelease(session, settings.freezeTimes, settings.releaseTimes, rate, error);
}

// A preparation in the middle of a render, made on the message thread (where
// JUCE's VST3 host sets up processing) while the instance's thread waits.
struct PrepareCall
{
    juce::AudioProcessor* plugin;
    double rate;
    Preparation what;
};

// Runs through callFunctionOnMessageThread, which blocks the calling thread until this returns, so
// the PrepareCall on that thread's stack stays valid.
void* prepareOnMessageThread(void* call)
{
    auto const& c = *static_cast<PrepareCall const*>(call);
    if (c.what.releaseFirst)
        c.plugin->releaseResources();
    c.plugin->prepareToPlay(c.rate, c.what.maximumBlock);
    return nullptr;
}

// The block loop of one instance, run on that instance's own thread.
// `preparations` are sorted by time.
void processAll(Instance& instance, juce::AudioBuffer<float> const& input, std::vector<int> const& pattern,
                std::vector<Preparation> const& preparations, double rate, int maxBlock, int pauseMicroseconds)
{
    auto& plugin = instance.session->plugin();
    int const channels = input.getNumChannels();
    int const total = input.getNumSamples();
    instance.output.setSize(channels, total);
    instance.output.clear();
    // The work buffer is sized once for the largest block any preparation allows, and the setSize
    // below keeps its allocation, so the loop never grows it.
    int capacity = maxBlock;
    for (auto const& p : preparations)
        capacity = std::max(capacity, p.maximumBlock);
    juce::AudioBuffer<float> block(channels, capacity);
    juce::MidiBuffer midi;
    int position = 0;
    int limit = maxBlock;
    std::size_t nextPreparation = 0;
    while (position < total)
    {
        // A preparation takes effect at the first block boundary at or after its time. When
        // several are due at once, all run in order and the last one's block limit holds.
        while (nextPreparation < preparations.size()
               && std::llround(preparations[nextPreparation].seconds * rate) <= position)
        {
            PrepareCall call { &plugin, rate, preparations[nextPreparation++] };
            juce::MessageManager::getInstance()->callFunctionOnMessageThread(&prepareOnMessageThread, &call);
            limit = call.what.maximumBlock;
            ++instance.preparations;
        }
        // The pattern cycles by block count, and each entry is capped by the limit and by what
        // remains: with pattern {512, 37}, limit 256 and 600 samples left, blocks are 256, 37,
        // 256, 37, then 14.
        int const wanted = std::min(limit, pattern[static_cast<size_t>(instance.blocks) % pattern.size()]);
        int const n = std::min(wanted, total - position);

        // Automation is applied and the play head moved before processing, so the plug-in sees
        // both for this block.
        instance.changes.beforeBlock(position);
        instance.transport->moveTo(position);

        block.setSize(channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            block.copyFrom(c, 0, input, c, position, n);
        midi.clear();
        plugin.processBlock(block, midi);
        for (int c = 0; c < channels; ++c)
            instance.output.copyFrom(c, position, block, c, 0, n);

        position += n;
        ++instance.blocks;
        instance.rendered.store(position, std::memory_order_relaxed);
        if (pauseMicroseconds > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(pauseMicroseconds));
    }
}

// FNV-1a over the samples' bits: equal digests mean bit-identical audio.
std::string digestOf(juce::AudioBuffer<float> const& audio)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        auto const* bytes = reinterpret_cast<unsigned char const*>(audio.getReadPointer(c));
        // Bytes are hashed channel by channel in memory order, so the digest depends on channel
        // order and on the native float layout as well as on the values.
        for (size_t i = 0; i < static_cast<size_t>(audio.getNumSamples()) * sizeof(float); ++i)
        {
            hash ^= bytes[i];
            hash *= 0x100000001b3ull;
        }
    }
    // Sixteen hex digits plus the terminator.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Differences are taken in double, and the result is 0 only when every compared sample matches.
double maxDifference(juce::AudioBuffer<float> const& a, juce::AudioBuffer<float> const& b)
{
    double largest = 0.0;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max(largest, std::abs(static_cast<double>(a.getSample(c, i)) - b.getSample(c, i)));
    return largest;
}

}

// Returns false with error set when preparing the input, loading any instance or writing an output
// file fails. Otherwise it writes one JSON object describing the first instance's render and how
// each instance compares with it.
bool render(RenderSettings const& settings, JsonWriter& json, std::string& error)
{
    juce::AudioBuffer<float> input;
    double rate = 0.0;
    if (!prepareInput(settings.inputFile, settings.demoSeconds, settings.sampleRate, settings.channels, input, rate,
                      error))
        return false;
    int const channels = input.getNumChannels();
    // The largest pattern entry is the block size each instance is first prepared for.
    int const maxBlock = *std::max_element(settings.blockPattern.begin(), settings.blockPattern.end());
    int const total = input.getNumSamples();

    std::vector<std::unique_ptr<Instance>> instances;
    for (int i = 0; i < settings.instances; ++i)
    {
        instances.push_back(std::make_unique<Instance>());
        if (!loadInstance(settings, rate, channels, maxBlock, *instances.back(), error))
            return false;
    }
    // Lets message-thread work queued by loading and by the initial settings run before processing
    // starts.
    PluginSession::settle();

    for (auto& instance : instances)
    {
        instance->transport = std::make_unique<RenderTransport>(rate);
        instance->session->plugin().setPlayHead(instance->transport.get());
        instance->session->plugin().setNonRealtime(true);
        instance->session->plugin().prepareToPlay(rate, maxBlock);
    }

    auto preparations = settings.preparations;
    // stable_sort keeps preparations with equal times in their given order.
    std::stable_sort(preparations.begin(), preparations.end(),
                     [](Preparation const& a, Preparation const& b) { return a.seconds < b.seconds; });

    // Every instance processes on its own thread while this, the message
    // thread, keeps dispatching, as in a DAW: the plug-ins' timers and the
    // parameter traffic between controller and processor run meanwhile.
    std::vector<std::thread> threads;
    // Each thread decrements this once its loop returns, which ends the dispatch loop below when
    // all have finished.
    std::atomic<int> running { static_cast<int>(instances.size()) };
    for (auto& instance : instances)
        threads.emplace_back([&, which = instance.get()] {
            processAll(*which, input, settings.blockPattern, preparations, rate, maxBlock,
                       settings.pauseMicroseconds);
            running.fetch_sub(1);
        });
    // The heap in use once a quarter of the input is rendered and again at
    // the end: what the plug-in keeps allocating while parameters move.
    auto const heapInUse = [] { return static_cast<double>(mallinfo2().uordblks); };
    double heapAfterWarmUp = -1.0;
    auto* messages = juce::MessageManager::getInstance();
    while (running.load() > 0)
    {
        messages->runDispatchLoopUntil(5);
        // Taken once, when the first instance has rendered a quarter of the input: for 480000
        // samples, at 120000 or later.
        if (heapAfterWarmUp < 0.0 && instances.front()->rendered.load(std::memory_order_relaxed) >= total / 4)
            heapAfterWarmUp = heapInUse();
    }
    for (auto& thread : threads)
        thread.join();
    PluginSession::settle();
    double const heapAtEnd = heapInUse();
    // A render that finishes before the first sample is taken reports the end value for both.
    if (heapAfterWarmUp < 0.0)
        heapAfterWarmUp = heapAtEnd;

    for (auto& instance : instances)
    {
        // Processing is released and the play heads detached while their transports still exist.
        instance->session->plugin().releaseResources();
        instance->session->plugin().setPlayHead(nullptr);
    }

    auto const& first = *instances.front();
    {
        auto const file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(settings.outputFile));
        // FileOutputStream writes after any existing content, so the old file is deleted first to
        // start a fresh WAV.
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream>(file);
        if (!stream->openedOk())
        {
            error = "cannot write " + settings.outputFile;
            return false;
        }
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.get(), rate, static_cast<unsigned>(channels), 32, {}, 0));
        if (writer == nullptr)
        {
            error = "cannot create a WAV writer";
            return false;
        }
        // Once the writer exists it owns the stream, so the unique_ptr gives it up. If the writer
        // fails, the unique_ptr still deletes the stream.
        stream.release();
        // Only the first instance's output is written; the others are compared through their
        // digests below.
        if (!writer->writeFromAudioSampleBuffer(first.output, 0, total))
        {
            error = "cannot write " + settings.outputFile;
            return false;
        }
    }

    if (!settings.stateOut.empty())
        if (!writeFileBytes(settings.stateOut, first.session->componentState(), error))
            return false;

    json.beginObject();
    json.member("output", juce::File::getCurrentWorkingDirectory()
                              .getChildFile(juce::String(settings.outputFile))
                              .getFullPathName()
                              .toStdString());
    json.member("sampleRate", rate);
    json.member("channels", channels);
    json.member("samples", total);
    json.member("blocks", first.blocks);
    json.member("preparations", first.preparations);
    json.member("latencySamples", first.session->plugin().getLatencySamples());
    // The largest absolute sample over all channels of the written output.
    json.member("peak", static_cast<double>(first.output.getMagnitude(0, total)));
    json.key("heapInUse").beginObject();
    json.member("afterWarmUp", heapAfterWarmUp);
    json.member("atEnd", heapAtEnd);
    json.endObject();
    json.key("instances").beginArray();
    for (auto const& instance : instances)
    {
        json.beginObject();
        json.member("digest", digestOf(instance->output));
        json.member("maxDifferenceFromFirst", maxDifference(instance->output, first.output));
        json.endObject();
    }
    json.endArray();
    json.endObject();
    return true;
}

}
