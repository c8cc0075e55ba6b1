#pragma once

#include "plugin/spec/ProcessorInterfaces.h"
#include "plugin/ui/tests/support/WidgetFixture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

namespace qw::test {

// A scene with `count` microphones (M1 at the room's centre, M2 low in one
// corner, M3 and M4 spread out), two targets and two models; M1 selected.
inline qw::spec::MicrophoneScene sampleScene(std::uint64_t count = 2)
{
    qw::spec::MicrophoneScene s;
    s.targetCount = 2;
    s.targets[0] = { "T1", "Violin", 0.5f, 0.8f, 0.3f };
    s.targets[1] = { "T2", "Cello", 0.2f, 0.6f, 0.3f };
    s.modelCount = 2;
    s.models[0] = { "cardioid", "Cardioid" };
    s.models[1] = { "omni", "Omni" };
    s.microphoneCount = count;
    float const positions[4][3] = { { 0.5f, 0.5f, 0.5f }, { 0.25f, 0.25f, 0.75f }, { 0.75f, 0.2f, 0.4f }, { 0.1f, 0.9f, 0.6f } };
    for (std::size_t i = 0; i < 4; ++i)
    {
        auto& m = s.microphones[i];
        m.id = "M" + juce::String((int) i + 1);
        m.name = "Mic " + juce::String((int) i + 1);
        m.modelId = "cardioid";
        m.modelName = "Cardioid";
        m.targetId = "T1";
        m.x = positions[i][0];
        m.y = positions[i][1];
        m.z = positions[i][2];
        m.autoAim = false;
    }
    s.selectedMicrophoneId = count > 0 ? "M1" : "";
    s.revision = 1;
    return s;
}

// One call a view made, with its gesture id or handed scene.
struct SceneCall
{
    std::string op; // "read", "revision", "begin", "set", "end", "add", "remove", "reset"
    juce::String gesture;
    qw::spec::MicrophoneScene scene;
};

// A microphone scene source that logs every call. It accepts a hand-over
// while `accept` is set (the revision then goes up by one), and its add,
// remove and reset edit its own scene the same way.
class SceneSourceLog : public qw::spec::MicrophoneSceneSource
{
public:
    explicit SceneSourceLog(qw::spec::MicrophoneScene initial = sampleScene()) : current(initial), saved(initial) {}

    qw::spec::MicrophoneScene microphoneScene() override
    {
        log.push_back({ "read", {}, {} });
        return current;
    }
    std::uint64_t sceneRevision() override
    {
        log.push_back({ "revision", {}, {} });
        return current.revision;
    }
    void beginSceneGesture(juce::String const& id) override { log.push_back({ "begin", id, {} }); }
    void endSceneGesture(juce::String const& id) override { log.push_back({ "end", id, {} }); }
    [[nodiscard]] bool setMicrophoneScene(qw::spec::MicrophoneScene const& scene) override
    {
        log.push_back({ "set", {}, scene });
        if (! accept)
            return false;
        auto const revision = current.revision;
        current = scene;
        current.revision = revision + 1;
        return true;
    }
    void addMicrophone() override
    {
        log.push_back({ "add", {}, {} });
        if (current.microphoneCount < 4)
        {
            auto const full = sampleScene(4);
            current.microphones[current.microphoneCount] = full.microphones[current.microphoneCount];
            ++current.microphoneCount;
            ++current.revision;
        }
    }
    void removeMicrophone() override
    {
        log.push_back({ "remove", {}, {} });
        if (current.microphoneCount > 0)
        {
            --current.microphoneCount;
            current.selectedMicrophoneId = current.microphoneCount > 0 ? current.microphones[0].id : juce::String();
            ++current.revision;
        }
    }
    void resetMicrophones() override
    {
        log.push_back({ "reset", {}, {} });
        auto const revision = current.revision;
        current = saved;
        current.revision = revision + 1;
    }

    // The calls other than reads of the scene and its revision.
    std::vector<SceneCall> changes() const
    {
        std::vector<SceneCall> out;
        for (auto const& c : log)
            if (c.op != "read" && c.op != "revision")
                out.push_back(c);
        return out;
    }
    // "begin:id set end:id ..." of the calls other than revision reads.
    std::string trace() const
    {
        std::string out;
        for (auto const& c : log)
        {
            if (c.op == "revision")
                continue;
            if (! out.empty())
                out += ' ';
            out += c.op;
            if (c.gesture.isNotEmpty())
                out += ":" + c.gesture.fromLastOccurrenceOf(".", false, false).toStdString();
        }
        return out;
    }
    // Open gestures: begins less ends.
    int openGestures() const
    {
        int open = 0;
        for (auto const& c : log)
            open += c.op == "begin" ? 1 : c.op == "end" ? -1 : 0;
        return open;
    }

    qw::spec::MicrophoneScene current;
    qw::spec::MicrophoneScene saved;
    bool accept = true;
    std::vector<SceneCall> log;
};

}
