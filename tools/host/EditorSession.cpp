/*
 * Runs a plug-in's editor the way a DAW would and reports what happened as JSON. `runEditor` loads
 * the plug-in session, can stream audio through it, and opens an `EditorWindow` whose X view is
 * found by walking native windows. An `XTestPlayer` can then play a script file, then lines from
 * standard input, and the hooks give it pumping, closing, reopening, screenshots and parameter
 * dumps. A `ParameterLog` records gestures the whole time. When the window closes, audio stops and
 * gestures, parameters, shots and counts go into `json`.
 */
#include "tools/host/EditorSession.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <unistd.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "tools/display/InputScript.h"
#include "tools/display/PngWriter.h"
#include "tools/display/WindowCapture.h"
#include "tools/display/XTestPlayer.h"
#include "tools/host/LiveAudio.h"

namespace qw::host {

namespace {

using Clock = std::chrono::steady_clock;
using qw::display::WindowCapture;

// Runs the message loop in 1 ms slices until the time has passed, and always at least once, even
// for 0.
void pump(int milliseconds)
{
    auto* messages = juce::MessageManager::getInstance();
    auto const end = Clock::now() + std::chrono::milliseconds(std::max(1, milliseconds));
    do
        messages->runDispatchLoopUntil(1);
    while (Clock::now() < end);
}

// Pumps in 5 ms steps until `done` holds. At the deadline it returns one last check of `done`, so
// a condition met just then still counts.
template <typename Predicate>
bool pumpUntil(Predicate done, int timeoutMilliseconds)
{
    auto const end = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (!done())
    {
        if (Clock::now() >= end)
            return done();
        pump(5);
    }
    return true;
}

// Every gesture and value change the host saw from the plug-in, with its
// time. Values may also arrive from the audio thread (the host's own Freeze
// and Release changes), hence the lock: this is the host, not the plug-in.
class ParameterLog final : public juce::AudioProcessorListener
{
public:
    explicit ParameterLog(juce::AudioPluginInstance& p)
        : plugin(p)
    {
        plugin.addListener(this);
    }
    ~ParameterLog() override { plugin.removeListener(this); }

    // Value changes come with their new value. The gesture callbacks below carry none, so those
    // read the parameter's current value.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        add("value", index, value);
    }
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        add("begin", index, currentValue(index));
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        add("end", index, currentValue(index));
    }
    void audioProcessorChanged(juce::AudioProcessor*, ChangeDetails const&) override {}

    // Times are written in milliseconds after `origin`.
    void write(JsonWriter& json, Clock::time_point origin) const
    {
        std::lock_guard<std::mutex> const guard(lock);
        auto const& parameters = plugin.getParameters();
        json.beginArray();
        for (auto const& e : entries)
        {
            json.beginObject();
            json.member("ms", std::chrono::duration<double, std::milli>(e.time - origin).count());
            json.member("kind", e.kind);
            // An index with no parameter leaves out the id and name but still writes the value.
            if (auto* p = parameters[e.index])
            {
                if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(p))
                    json.member("id", static_cast<long long>(hosted->getParameterID().getLargeIntValue()));
                json.member("name", p->getName(1024).toStdString());
            }
            json.member("value", static_cast<double>(e.value));
            json.endObject();
        }
        json.endArray();
    }

private:
    struct Entry
    {
        Clock::time_point time;
        // Each kind points to one of the string literals passed in by the callbacks.
        char const* kind;
        int index;
        float value;
    };

    float currentValue(int index) const
    {
        auto* p = plugin.getParameters()[index];
        // An index with no parameter records 0.
        return p != nullptr ? p->getValue() : 0.0f;
    }

    void add(char const* kind, int index, float value)
    {
        std::lock_guard<std::mutex> const guard(lock);
        entries.push_back({ Clock::now(), kind, index, value });
    }

    juce::AudioPluginInstance& plugin;
    mutable std::mutex lock;
    std::vector<Entry> entries;
};

// The top-level window the editor lives in, as a DAW's plug-in window: the
// editor sits at its top-left; a resizable editor is given the window's size
// when one was asked for. The plug-in's view is its own X window inside it.
class EditorWindow final : public juce::Component
{
public:
    EditorWindow(juce::AudioPluginInstance& p, int width, int height, float contentScale)
        : plugin(p)
        , wantedWidth(width)
        , wantedHeight(height)
        , scale(contentScale)
    {
        setOpaque(true);
    }

    // Closes the editor before the window leaves the desktop.
    ~EditorWindow() override
    {
        close();
        removeFromDesktop();
    }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff202020)); }

    bool open(std::string& error)
    {
        // A second open without a close fails, so one window never holds two editors.
        if (editor != nullptr)
        {
            error = "the editor is already open";
            return false;
        }
        // The window takes ownership of the editor the plug-in returns.
        editor.reset(plugin.createEditorIfNeeded());
        if (editor == nullptr)
        {
            error = "the plug-in has no editor";
            return false;
        }
        // The hosted view passes the scale on to the plug-in and takes the
        // size the plug-in's view asks for at it.
        if (scale != 1.0f)
            editor->setScaleFactor(scale);
        // A size of 0 or less means "use the editor's own size".
        int const width = wantedWidth > 0 ? wantedWidth : editor->getWidth();
        int const height = wantedHeight > 0 ? wantedHeight : editor->getHeight();
        setSize(width, height);
        // Only a resizable editor is stretched, and only when a width was asked for. Any other
        // editor keeps its size at the top-left, even when the window is bigger.
        if (editor->isResizable() && wantedWidth > 0)
            editor->setBounds(0, 0, width, height);
        else
            editor->setTopLeftPosition(0, 0);
        addAndMakeVisible(*editor);
        // Only the first open puts the window on the desktop, at (20, 20). A reopen reuses the
        // same native window.
        if (!isOnDesktop())
        {
            setTopLeftPosition(20, 20);
            addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
        }
        setVisible(true);

        // Waits up to 10 seconds until the deepest native descendant of the host window is a
        // separate, viewable window of the editor's size. That window becomes `view`, which
        // origins and shots use.
        auto const found = pumpUntil(
            [&] {
                auto* peer = getPeer();
                if (peer == nullptr)
                    return false;
                hostWindow = reinterpret_cast<unsigned long>(peer->getNativeHandle());
                view = capture.deepestDescendant(hostWindow);
                auto const g = capture.geometry(view);
                return view != hostWindow && g && g->viewable && g->width == editor->getWidth() &&
                       g->height == editor->getHeight();
            },
            10000);
        if (!found)
        {
            error = "the plug-in's view did not appear";
            return false;
        }
        pump(300); // its first paint
        // Counts only opens that succeed.
        ++opened;
        return true;
    }

    // Does nothing when no editor is open. Otherwise it removes and destroys the editor, hides the
    // window and clears `view`, then pumps 50 ms so the teardown is processed.
    void close()
    {
        if (editor == nullptr)
            return;
        removeChildComponent(editor.get());
        editor.reset();
        setVisible(false);
        view = 0;
        pump(50);
    }

    bool isOpen() const { return editor != nullptr; }

    // Geometry the capture cannot read is written as a default Geometry.
    void writeShown(JsonWriter& json) const
    {
        auto const g = capture.geometry(view).value_or(WindowCapture::Geometry {});
        json.beginObject();
        json.member("window", static_cast<long long>(view));
        json.member("hostWindow", static_cast<long long>(hostWindow));
        json.member("x", g.rootX);
        json.member("y", g.rootY);
        json.member("width", g.width);
        json.member("height", g.height);
        json.member("resizable", editor != nullptr && editor->isResizable());
        json.endObject();
    }

    void origin(int& x, int& y) const
    {
        auto const g = capture.geometry(view).value_or(WindowCapture::Geometry {});
        x = g.rootX;
        y = g.rootY;
    }

    // The file resolves against the working directory. Only a shot that was captured and written
    // is added to `written`.
    bool shot(std::string const& file, std::string& error, std::vector<std::string>& written) const
    {
        if (editor == nullptr)
        {
            error = "no editor is open";
            return false;
        }
        auto const image = capture.capture(view, error);
        auto const path = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(file));
        if (!image || !writePng(path.getFullPathName().toStdString(), *image, error))
            return false;
        written.push_back(path.getFullPathName().toStdString());
        return true;
    }

    int openedCount() const { return opened; }

private:
    juce::AudioPluginInstance& plugin;
    int wantedWidth;
    int wantedHeight;
    float scale;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    qw::display::WindowCapture capture;
    unsigned long hostWindow = 0;
    unsigned long view = 0;
    int opened = 0;
};

void printLine(JsonWriter const& json)
{
    // `endl` flushes, so a reader on the pipe gets each line as soon as it is printed.
    std::cout << json.text() << std::endl;
}

// Script lines from standard input, one at a time, each played as soon as it
// arrives and acknowledged with {"line":N,"done":true} once played, so that a
// test can act on its own side (a server, a file) between two steps. A line
// that fails is acknowledged with {"line":N,"error":TEXT} and ends the script;
// the session still lasts until standard input closes.
bool playFromInput(qw::display::XTestPlayer& player, qw::display::XTestPlayer::Hooks const& hooks, std::string& error)
{
    std::mutex lock;
    std::deque<std::string> lines;
    bool ended = false;
    // Reads on its own thread, because a blocking read on the main thread would stop the message
    // loop the editor needs.
    std::thread reader([&] {
        std::string pending;
        char buffer[256];
        for (;;)
        {
            auto const n = ::read(0, buffer, sizeof buffer);
            // End of input or a read error both end reading.
            if (n <= 0)
                break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::lock_guard<std::mutex> const guard(lock);
            // Moves every complete line to the queue and keeps a partial line in `pending` until
            // its newline arrives.
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n'))
            {
                lines.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
        std::lock_guard<std::mutex> const guard(lock);
        // Text after the last newline still counts as a line.
        if (!pending.empty())
            lines.push_back(pending);
        ended = true;
    });

    bool ok = true;
    int number = 0;
    for (;;)
    {
        std::optional<std::string> next;
        bool finished = false;
        {
            std::lock_guard<std::mutex> const guard(lock);
            if (!lines.empty())
            {
                next = std::move(lines.front());
                lines.pop_front();
            }
            // Ends only when the reader has stopped and the queue is empty, so no line already
            // read is dropped.
            finished = ended && !next;
        }
        if (finished)
            break;
        // After a failure, later lines are taken off the queue but not played or numbered, and the
        // loop keeps pumping until input closes.
        if (!next || !ok)
        {
            pump(10);
            continue;
        }
        ++number;
        std::string why;
        auto parsed = qw::display::parseInputScript(*next, why);
        // A line that does not parse is never played, and its parse error becomes the
        // acknowledgement's text.
        bool const played = parsed && player.play(*parsed, hooks, why);
        JsonWriter ack;
        ack.beginObject().member("line", number);
        if (played)
            ack.member("done", true);
        else
            ack.member("error", why);
        ack.endObject();
        printLine(ack);
        if (!played)
        {
            error = "standard input, line " + std::to_string(number) + ": " + why;
            ok = false;
        }
    }
    reader.join();
    return ok;
}

}

// The order matters: parse the script, check XTest, prepare audio, load and set up the plug-in,
// schedule Freeze and Release, prepare to play, start audio, then run the window. Teardown runs in
// reverse before the report is written. Any failure returns false with `error` set.
bool runEditor(EditorSettings const& settings, JsonWriter& json, std::string& error)
{
    std::vector<qw::display::InputStep> steps;
    if (!settings.scriptFile.empty())
    {
        auto const file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(settings.scriptFile));
        if (!file.existsAsFile())
        {
            error = "cannot read the script " + settings.scriptFile;
            return false;
        }
        auto parsed = qw::display::parseInputScript(file.loadFileAsString().toStdString(), error);
        if (!parsed)
        {
            // Puts the script's name in front of the parse error.
            error = settings.scriptFile + ", " + error;
            return false;
        }
        steps = std::move(*parsed);
    }
    qw::display::XTestPlayer player;
    // XTest is needed only when a script will play, so a session without a script runs with no
    // XTest.
    if ((!steps.empty() || settings.scriptFromInput) && !player.available())
    {
        error = player.error();
        return false;
    }

    juce::AudioBuffer<float> input;
    // Defaults to 48000 Hz when no rate was given.
    double rate = settings.sampleRate > 0.0 ? settings.sampleRate : 48000.0;
    if (settings.audio &&
        !prepareInput(settings.inputFile, settings.demoSeconds, settings.sampleRate, 0, input, rate, error))
        return false;
    // Without audio, the plug-in is set up for 2 channels.
    int const channels = settings.audio ? input.getNumChannels() : 2;

    auto session = PluginSession::load(settings.bundle, rate, settings.blockSize, error);
    if (session == nullptr || !setUpSession(*session, channels, settings.stateIn, settings.initial, error))
        return false;
    auto& plugin = session->plugin();
    PluginSession::settle();

    ChangeSchedule schedule;
    if (!schedule.addFreezeAndRelease(*session, settings.freezeTimes, settings.releaseTimes, rate, error))
        return false;
    // Prepares for real-time playing, since audio reaches the plug-in live during the session.
    plugin.setNonRealtime(false);
    plugin.prepareToPlay(rate, settings.blockSize);
    std::unique_ptr<LiveAudio> audio;
    if (settings.audio)
    {
        audio = std::make_unique<LiveAudio>(plugin, std::move(input), rate, settings.blockSize, std::move(schedule));
        audio->start();
    }

    // Created after the plug-in is prepared and before the editor opens, so it records every
    // gesture from the editor.
    ParameterLog log(plugin);
    std::vector<std::string> shots;
    // Set at the first successful open only. Gesture times count from there.
    std::optional<Clock::time_point> shownAt;
    bool ok = true;
    int timesOpened = 0;
    {
        EditorWindow window(plugin, settings.windowWidth, settings.windowHeight,
                            static_cast<float>(settings.scalePercent) / 100.0f);
        // Every successful open, first or later, prints one line with the view's window, position
        // and size.
        auto open = [&](std::string& why) {
            if (!window.open(why))
                return false;
            if (!shownAt)
                shownAt = Clock::now();
            JsonWriter line;
            window.writeShown(line);
            printLine(line);
            return true;
        };

        ok = open(error);
        qw::display::XTestPlayer::Hooks hooks;
        hooks.pump = pump;
        hooks.origin = [&](int& x, int& y) { window.origin(x, y); };
        hooks.shot = [&](std::string const& file, std::string& why) { return window.shot(file, why, shots); };
        // The close hook fails when nothing is open, while `window.close` alone would do nothing.
        hooks.close = [&](std::string& why) {
            if (!window.isOpen())
            {
                why = "the editor is not open";
                return false;
            }
            window.close();
            return true;
        };
        hooks.open = open;
        hooks.dump = [&](std::string&) {
            JsonWriter line;
            line.beginObject().key("dump").beginObject().key("parameters");
            session->writeParameters(line, false);
            line.endObject().endObject();
            printLine(line);
            return true;
        };
        // The script file plays first, then lines from standard input, and each runs only if
        // everything before it succeeded.
        if (ok && !steps.empty())
            ok = player.play(steps, hooks, error);
        if (ok && settings.scriptFromInput)
            ok = playFromInput(player, hooks, error);
        // Each cycle closes and reopens the editor, and the first failed open stops the cycles.
        for (int i = 0; ok && i < settings.cycles; ++i)
        {
            window.close();
            ok = open(error);
        }
        // Keeps the editor alive and the message loop running until standard input closes.
        if (ok && settings.stay)
        {
            std::atomic<bool> inputClosed { false };
            std::thread reader([&] {
                char buffer[256];
                while (::read(0, buffer, sizeof buffer) > 0)
                {
                }
                inputClosed.store(true);
            });
            while (!inputClosed.load())
                pump(20);
            reader.join();
        }
        // Closes whatever is still open before audio stops and the plug-in's resources are
        // released.
        window.close();
        timesOpened = window.openedCount();
    }

    if (audio != nullptr)
        audio->stop();
    plugin.releaseResources();
    PluginSession::settle();
    // A failure returns only after the teardown above, so audio and the plug-in are stopped in
    // every case.
    if (!ok)
        return false;

    if (!settings.stateOut.empty() && !writeFileBytes(settings.stateOut, session->componentState(), error))
        return false;

    json.beginObject();
    json.key("gestures");
    // If the editor never opened, times are measured from now.
    log.write(json, shownAt.value_or(Clock::now()));
    json.key("parameters");
    session->writeParameters(json, false);
    json.key("shots").beginArray();
    for (auto const& s : shots)
        json.value(s);
    json.endArray();
    json.member("opened", timesOpened);
    // Without audio, 0 blocks are reported.
    json.member("audioBlocks", static_cast<long long>(audio != nullptr ? audio->blocksProcessed() : 0));
    json.endObject();
    return true;
}

}
