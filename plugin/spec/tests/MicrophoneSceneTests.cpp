/*
 * Tests the microphone scene validator and the aiming helpers. validScene builds a scene that
 * passes validation: two targets, one model, and two microphones at 0.5 on every axis aimed at T1,
 * with M2 selected. Each validation case applies one edit to a fresh copy and expects one verdict.
 * The aim tests check the angles that aimAt and aimAtTarget set, that a NaN input leaves the
 * angles as they were, and that aimDirection turns the angles back into a unit vector.
 */
#include "plugin/spec/MicrophoneScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using qw::spec::MicrophoneScene;

MicrophoneScene validScene()
{
    MicrophoneScene s;
    s.targetCount = 2;
    s.targets[0] = { "T1", "Source", 0.5f, 0.9f, 0.5f };
    s.targets[1] = { "T2", "Room", 0.2f, 0.2f, 0.2f };
    s.modelCount = 1;
    s.models[0] = { "cardioid", "Cardioid" };
    s.microphoneCount = 2;
    for (std::size_t i = 0; i < 2; ++i)
    {
        auto& m = s.microphones[i];
        m.id = i == 0 ? "M1" : "M2";
        m.name = "Mic";
        m.modelId = "cardioid";
        m.modelName = "Cardioid";
        m.targetId = "T1";
        // Both microphones use model cardioid, declared in slot 0, and target T1, declared in slot
        // 0, so every reference resolves within the counts.
        m.x = m.y = m.z = 0.5f;
    }
    s.selectedMicrophoneId = "M2";
    return s;
}

TEST(MicrophoneScene, ValidationAcceptsCompleteScenesAndRefusesEachBrokenRule)
{
    // A quiet NaN, used to check that the room, angle, pan and target fields refuse non-numbers.
    static float const nan = std::nanf("");
    struct Case
    {
        char const* name;
        std::function<void(MicrophoneScene&)> edit;
        bool valid;
    };
    // Each id is only required to be unique among its own kind: a microphone named T1 still
    // passes, while a duplicate target, model or microphone id fails. The limits are inclusive: an
    // azimuth of -pi, an elevation of pi/2, a level of 12 dB and a pan of -1 all pass. A model
    // stored in slot 1 while modelCount is 1 is not found. Lowering microphoneCount to 1 leaves
    // the selected M2 outside the count.
    Case const cases[] = {
        { "valid", [](MicrophoneScene&) {}, true },
        { "empty scene", [](MicrophoneScene& s) { s = MicrophoneScene(); s.microphoneCount = 0; s.selectedMicrophoneId = ""; }, true },
        { "empty scene with a selection", [](MicrophoneScene& s) { s = MicrophoneScene(); s.microphoneCount = 0; }, false },
        { "default scene", [](MicrophoneScene& s) { s = MicrophoneScene(); }, false },
        { "below the minimum count", [](MicrophoneScene& s) { s.minimumMicrophoneCount = 3; }, false },
        { "five microphones", [](MicrophoneScene& s) { s.microphoneCount = 5; }, false },
        { "nine targets", [](MicrophoneScene& s) { s.targetCount = 9; }, false },
        { "nine models", [](MicrophoneScene& s) { s.modelCount = 9; }, false },
        { "flat room", [](MicrophoneScene& s) { s.roomMax.z = s.roomMin.z; }, false },
        { "room with nan", [](MicrophoneScene& s) { s.roomMin.x = nan; }, false },
        { "microphone on a face", [](MicrophoneScene& s) { s.microphones[0].z = 1.0f; }, true },
        { "microphone outside", [](MicrophoneScene& s) { s.microphones[0].y = 1.01f; }, false },
        { "azimuth pi", [](MicrophoneScene& s) { s.microphones[0].azimuth = -3.1415927f; }, true },
        { "azimuth 3.15", [](MicrophoneScene& s) { s.microphones[0].azimuth = 3.15f; }, false },
        { "elevation half pi", [](MicrophoneScene& s) { s.microphones[1].elevation = 3.1415927f / 2.0f; }, true },
        { "elevation nan", [](MicrophoneScene& s) { s.microphones[1].elevation = nan; }, false },
        { "level 12", [](MicrophoneScene& s) { s.microphones[0].levelDb = 12.0f; }, true },
        { "level 12.01", [](MicrophoneScene& s) { s.microphones[0].levelDb = 12.01f; }, false },
        { "pan -1", [](MicrophoneScene& s) { s.microphones[0].pan = -1.0f; }, true },
        { "pan nan", [](MicrophoneScene& s) { s.microphones[0].pan = nan; }, false },
        { "empty model name", [](MicrophoneScene& s) { s.microphones[1].modelName = ""; }, false },
        { "duplicate targets", [](MicrophoneScene& s) { s.targets[1].id = "T1"; }, false },
        { "duplicate models", [](MicrophoneScene& s) { s.modelCount = 2; s.models[1] = { "cardioid", "Other" }; }, false },
        { "duplicate microphones", [](MicrophoneScene& s) { s.microphones[1].id = "M1"; s.selectedMicrophoneId = "M1"; }, false },
        { "microphone named like a target", [](MicrophoneScene& s) { s.microphones[0].id = "T1"; }, true },
        { "model beyond the count", [](MicrophoneScene& s) { s.models[1] = { "omni", "Omni" }; s.microphones[0].modelId = "omni"; }, false },
        { "unknown target", [](MicrophoneScene& s) { s.microphones[0].targetId = "T9"; }, false },
        { "target outside", [](MicrophoneScene& s) { s.targets[1].x = -0.1f; }, false },
        { "selection not in use", [](MicrophoneScene& s) { s.microphoneCount = 1; }, false },
    };
    for (auto const& c : cases)
    {
        auto scene = validScene();
        c.edit(scene);
        EXPECT_EQ(qw::spec::validateMicrophoneScene(scene), c.valid) << c.name;
    }
}

TEST(MicrophoneScene, AimRuleTurnsTheMicrophoneTowardsItsTarget)
{
    float const pi = 3.1415927f;
    static float const nan = std::nanf("");
    struct Case
    {
        char const* name;
        qw::spec::Point3 target;
        float azimuth;
        float elevation;
    };
    // Worked by hand from azimuth = atan2(dx, dy), elevation = atan2(dz, |(dx, dy)|).
    Case const cases[] = {
        { "ahead along +y", { 0.5f, 1.0f, 0.5f }, 0.0f, 0.0f },
        { "to the right along +x", { 1.0f, 0.5f, 0.5f }, pi / 2.0f, 0.0f },
        { "to the left", { 0.0f, 0.5f, 0.5f }, -pi / 2.0f, 0.0f },
        { "behind", { 0.5f, 0.0f, 0.5f }, pi, 0.0f },
        { "diagonal", { 1.0f, 1.0f, 0.5f }, pi / 4.0f, 0.0f },
        { "ahead and up", { 0.5f, 1.0f, 1.0f }, 0.0f, pi / 4.0f },
        { "straight above", { 0.5f, 0.5f, 1.0f }, 0.0f, pi / 2.0f },
        { "straight below", { 0.5f, 0.5f, 0.0f }, 0.0f, -pi / 2.0f },
        { "nan keeps the angles", { nan, 1.0f, 0.5f }, 0.25f, -0.125f },
    };
    // Each case starts from the same angles, 0.25 and -0.125, so a NaN target can be seen to leave
    // them unchanged.
    for (auto const& c : cases)
    {
        qw::spec::MicrophoneDescriptor m;
        m.x = m.y = m.z = 0.5f;
        m.azimuth = 0.25f;
        m.elevation = -0.125f;
        qw::spec::aimAt(m, c.target);
        EXPECT_NEAR(m.azimuth, c.azimuth, 1e-6f) << c.name;
        EXPECT_NEAR(m.elevation, c.elevation, 1e-6f) << c.name;
    }

    qw::spec::MicrophoneDescriptor moved;
    moved.x = nan;
    moved.azimuth = 0.5f;
    // A NaN in the microphone's own position also leaves the azimuth unchanged.
    qw::spec::aimAt(moved, { 1.0f, 1.0f, 1.0f });
    EXPECT_EQ(moved.azimuth, 0.5f);
}

TEST(MicrophoneScene, AimAtTargetUsesTheNamedTargetInUseOnly)
{
    auto s = validScene();
    auto& m = s.microphones[0];
    m.targetId = "T2"; // at (0.2, 0.2, 0.2), from (0.5, 0.5, 0.5): down and back-left
    qw::spec::aimAtTarget(m, s);
    // dx = dy = -0.3, so the azimuth is atan2(-0.3, -0.3) = -3pi/4, and the horizontal distance is
    // sqrt(0.09 + 0.09) = sqrt(0.18).
    EXPECT_NEAR(m.azimuth, -3.0f * 3.1415927f / 4.0f, 1e-6f);
    EXPECT_NEAR(m.elevation, std::atan2(-0.3f, std::sqrt(0.18f)), 1e-6f);

    // A slot past the count holding the id is not a target.
    s.targetCount = 1;
    m.azimuth = 1.0f;
    qw::spec::aimAtTarget(m, s);
    EXPECT_EQ(m.azimuth, 1.0f);
}

TEST(MicrophoneScene, AimDirectionIsTheUnitVectorOfTheAngles)
{
    float const pi = 3.1415927f;
    struct Case
    {
        float azimuth, elevation, x, y, z;
    };
    // x = cos(elevation) sin(azimuth), y = cos(elevation) cos(azimuth) and z = sin(elevation). For
    // pi/6 and pi/3 that is 0.5 * 0.5 = 0.25, then 0.5 * 0.866 = 0.433, then 0.866.
    Case const cases[] = {
        { 0.0f, 0.0f, 0.0f, 1.0f, 0.0f },
        { pi / 2.0f, 0.0f, 1.0f, 0.0f, 0.0f },
        { 0.0f, pi / 2.0f, 0.0f, 0.0f, 1.0f },
        { pi / 6.0f, pi / 3.0f, 0.25f, 0.4330127f, 0.8660254f },
    };
    for (auto const& c : cases)
    {
        auto const d = qw::spec::aimDirection(c.azimuth, c.elevation);
        EXPECT_NEAR(d.x, c.x, 1e-6f);
        EXPECT_NEAR(d.y, c.y, 1e-6f);
        EXPECT_NEAR(d.z, c.z, 1e-6f);
    }
}

}
