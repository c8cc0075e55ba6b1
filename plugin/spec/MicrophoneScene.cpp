/*
 * Checks and aims microphone scenes. validateMicrophoneScene checks the counts first, so its later
 * loops only index slots within the arrays. It then checks the room box, the used targets and
 * models, and finally each microphone against them and the selection. idUsedBefore and idInUse are
 * linear scans of leading slots. aimAt turns a position difference into azimuth and elevation,
 * aimAtTarget finds a target by id and aims at it, and aimDirection turns the angles back into a
 * unit vector.
 */
#include "plugin/spec/MicrophoneScene.h"

#include <algorithm>
#include <cmath>

namespace qw::spec {
namespace {

// Both bounds are inclusive, and a non-finite value always fails.
bool inRange(float v, float low, float high)
{
    return std::isfinite(v) && v >= low && v <= high;
}

bool insideRoom(MicrophoneScene const& scene, float x, float y, float z)
{
    return inRange(x, scene.roomMin.x, scene.roomMax.x) && inRange(y, scene.roomMin.y, scene.roomMax.y)
        && inRange(z, scene.roomMin.z, scene.roomMax.z);
}

// Each slot is compared only with those before it, so a duplicate is caught at its second
// occurrence.
template <typename Slots>
bool idUsedBefore(Slots const& slots, std::size_t index, juce::String const& id)
{
    for (std::size_t i = 0; i < index; ++i)
        if (slots[i].id == id)
            return true;
    return false;
}

template <typename Slots>
bool idInUse(Slots const& slots, std::uint64_t count, juce::String const& id)
{
    return idUsedBefore(slots, static_cast<std::size_t>(count), id);
}

}

bool validateMicrophoneScene(MicrophoneScene const& scene)
{
    if (scene.microphoneCount > MicrophoneScene::maxMicrophones
        || scene.microphoneCount < scene.minimumMicrophoneCount)
        return false;
    if (scene.targetCount > MicrophoneScene::maxTargets || scene.modelCount > MicrophoneScene::maxModels)
        return false;

    auto const& lo = scene.roomMin;
    auto const& hi = scene.roomMax;
    for (float v : { lo.x, lo.y, lo.z, hi.x, hi.y, hi.z })
        if (! std::isfinite(v))
            return false;
    if (! (lo.x < hi.x && lo.y < hi.y && lo.z < hi.z))
        return false;

    for (std::size_t i = 0; i < scene.targetCount; ++i)
    {
        auto const& t = scene.targets[i];
        if (t.id.isEmpty() || t.name.isEmpty() || ! insideRoom(scene, t.x, t.y, t.z)
            || idUsedBefore(scene.targets, i, t.id))
            return false;
    }

    for (std::size_t i = 0; i < scene.modelCount; ++i)
    {
        auto const& m = scene.models[i];
        if (m.id.isEmpty() || m.name.isEmpty() || idUsedBefore(scene.models, i, m.id))
            return false;
    }

    // The ranges are inclusive, so an angle of exactly this single-precision pi passes.
    float const pi = 3.1415927f;
    for (std::size_t i = 0; i < scene.microphoneCount; ++i)
    {
        auto const& m = scene.microphones[i];
        if (m.id.isEmpty() || m.name.isEmpty() || m.modelId.isEmpty() || m.modelName.isEmpty()
            || m.targetId.isEmpty())
            return false;
        if (! insideRoom(scene, m.x, m.y, m.z))
            return false;
        if (! inRange(m.azimuth, -pi, pi) || ! inRange(m.elevation, -pi / 2.0f, pi / 2.0f)
            || ! inRange(m.levelDb, -60.0f, 12.0f) || ! inRange(m.pan, -1.0f, 1.0f))
            return false;
        // References resolve only against used slots, which the loops above have already checked.
        if (! idInUse(scene.models, scene.modelCount, m.modelId)
            || ! idInUse(scene.targets, scene.targetCount, m.targetId))
            return false;
        if (idUsedBefore(scene.microphones, i, m.id))
            return false;
    }

    // With no microphones the selection must be empty; otherwise it must name a used microphone.
    if (scene.microphoneCount == 0)
        return scene.selectedMicrophoneId.isEmpty();
    return idInUse(scene.microphones, scene.microphoneCount, scene.selectedMicrophoneId);
}

void aimAt(MicrophoneDescriptor& microphone, Point3 target)
{
    for (float v : { microphone.x, microphone.y, microphone.z, target.x, target.y, target.z })
        if (! std::isfinite(v))
            return;
    float const dx = target.x - microphone.x;
    float const dy = target.y - microphone.y;
    float const dz = target.z - microphone.z;
    // Azimuth is measured from +y towards +x, so a target straight along +x gives pi/2.
    microphone.azimuth = std::atan2(dx, dy);
    microphone.elevation = std::atan2(dz, std::sqrt(dx * dx + dy * dy));
}

void aimAtTarget(MicrophoneDescriptor& microphone, MicrophoneScene const& scene)
{
    // Clamped to the array size, because this scene is not assumed to have passed validation.
    auto const count = std::min<std::uint64_t>(scene.targetCount, MicrophoneScene::maxTargets);
    for (std::size_t i = 0; i < count; ++i)
        if (scene.targets[i].id == microphone.targetId)
            aimAt(microphone, { scene.targets[i].x, scene.targets[i].y, scene.targets[i].z });
}

Point3 aimDirection(float azimuth, float elevation)
{
    float const c = std::cos(elevation);
    // Azimuth pi/2 and elevation 0 give about (1, 0, 0), the direction aimAt would turn into those
    // angles.
    return { c * std::sin(azimuth), c * std::cos(azimuth), std::sin(elevation) };
}

}
