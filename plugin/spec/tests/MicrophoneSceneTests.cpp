#include "plugin/spec/MicrophoneScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using qw::spec::MicrophoneScene;

// Two microphones aimed at one of two targets, in a 4 × 3 × 2 room.
MicrophoneScene validScene()
{
    MicrophoneScene scene;
    scene.roomMin = { -2.0f, 0.0f, 0.0f };
    scene.roomMax = { 2.0f, 3.0f, 2.0f };
    scene.targets[0] = { "T1", "Voice", 0.0f, 1.0f, 1.0f };
    scene.targets[1] = { "T2", "Guitar", 1.0f, 1.0f, 0.5f };
    scene.targetCount = 2;
    scene.models[0] = { "cond", "Condenser" };
    scene.models[1] = { "dyn", "Dynamic" };
    scene.modelCount = 2;
    for (int i = 0; i < 2; ++i)
    {
        auto& mic = scene.microphones[(std::size_t) i];
        mic.id = "M" + juce::String(i + 1);
        mic.name = "Mic " + juce::String(i + 1);
        mic.modelId = "cond";
        mic.modelName = "Condenser";
        mic.targetId = "T1";
        mic.x = (float) i;
        mic.y = 2.0f;
        mic.z = 1.0f;
    }
    scene.microphoneCount = 2;
    scene.selectedMicrophoneId = "M2";
    return scene;
}

TEST(MicrophoneScene, ValidationTable)
{
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const pi = 3.1415927f;
    struct Case { char const* name; std::function<void(MicrophoneScene&)> edit; bool valid; };
    std::vector<Case> const cases = {
        { "the fixture", [](auto&) {}, true },
        { "no microphones, targets or models, empty selection", [](auto& s) { s = MicrophoneScene(); s.microphoneCount = 0; s.selectedMicrophoneId = ""; }, true },
        { "no microphones but a selection", [](auto& s) { s = MicrophoneScene(); s.microphoneCount = 0; }, false },
        { "the default scene", [](auto& s) { s = MicrophoneScene(); }, false },
        { "five microphones", [](auto& s) { s.microphoneCount = 5; }, false },
        { "fewer than the minimum", [](auto& s) { s.minimumMicrophoneCount = 3; }, false },
        { "minimum met exactly", [](auto& s) { s.minimumMicrophoneCount = 2; }, true },
        { "nine targets", [](auto& s) { s.targetCount = 9; }, false },
        { "nine models", [](auto& s) { s.modelCount = 9; }, false },
        { "flat room", [](auto& s) { s.roomMax.z = s.roomMin.z; }, false },
        { "room corner NaN", [=](auto& s) { s.roomMin.y = nan; }, false },
        { "room corner infinite", [](auto& s) { s.roomMax.x = INFINITY; }, false },
        { "microphone on a room face", [](auto& s) { s.microphones[0].x = -2.0f; s.microphones[0].z = 2.0f; }, true },
        { "microphone outside the room", [](auto& s) { s.microphones[0].y = 3.01f; }, false },
        { "microphone position NaN", [=](auto& s) { s.microphones[1].z = nan; }, false },
        { "target outside the room", [](auto& s) { s.targets[1].z = -0.1f; }, false },
        { "target without a name", [](auto& s) { s.targets[0].name = ""; }, false },
        { "two targets with one id", [](auto& s) { s.targets[1].id = "T1"; }, false },
        { "two models with one id", [](auto& s) { s.models[1].id = "cond"; }, false },
        { "model without an id", [](auto& s) { s.models[1].id = ""; }, false },
        { "azimuth exactly pi", [=](auto& s) { s.microphones[0].azimuth = pi; s.microphones[1].azimuth = -pi; }, true },
        { "azimuth 3.15", [](auto& s) { s.microphones[0].azimuth = 3.15f; }, false },
        { "azimuth NaN", [=](auto& s) { s.microphones[0].azimuth = nan; }, false },
        { "elevation exactly half pi", [=](auto& s) { s.microphones[0].elevation = pi / 2.0f; }, true },
        { "elevation above half pi", [](auto& s) { s.microphones[0].elevation = 1.6f; }, false },
        { "level at both ends", [](auto& s) { s.microphones[0].levelDb = -60.0f; s.microphones[1].levelDb = 12.0f; }, true },
        { "level 12.01", [](auto& s) { s.microphones[0].levelDb = 12.01f; }, false },
        { "level NaN", [=](auto& s) { s.microphones[0].levelDb = nan; }, false },
        { "pan at both ends", [](auto& s) { s.microphones[0].pan = -1.0f; s.microphones[1].pan = 1.0f; }, true },
        { "pan NaN", [=](auto& s) { s.microphones[1].pan = nan; }, false },
        { "microphone without a model name", [](auto& s) { s.microphones[0].modelName = ""; }, false },
        { "microphone without a target", [](auto& s) { s.microphones[0].targetId = ""; }, false },
        { "model id beyond the model count", [](auto& s) { s.models[2] = { "ribbon", "Ribbon" }; s.microphones[0].modelId = "ribbon"; }, false },
        { "unknown target", [](auto& s) { s.microphones[1].targetId = "T9"; }, false },
        { "no models at all", [](auto& s) { s.modelCount = 0; }, false },
        { "two microphones with one id", [](auto& s) { s.microphones[1].id = "M1"; s.selectedMicrophoneId = "M1"; }, false },
        { "microphone id equal to a target id", [](auto& s) { s.microphones[0].id = "T1"; }, true },
        { "selection names no microphone in use", [](auto& s) { s.microphones[2].id = "M3"; s.selectedMicrophoneId = "M3"; }, false },
        { "flags play no part", [](auto& s) { s.microphones[0].extraFlag = false; s.microphones[0].autoAim = false; s.microphones[0].muted = true; s.revision = 99; }, true },
    };
    for (auto const& c : cases)
    {
        auto scene = validScene();
        c.edit(scene);
        EXPECT_EQ(qw::spec::validateMicrophoneScene(scene), c.valid) << c.name;
    }
}

}
