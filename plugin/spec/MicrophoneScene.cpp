#include "plugin/spec/MicrophoneScene.h"

#include <cmath>

namespace qw::spec {
namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kHalfPi = kPi / 2.0f;

bool within(float value, float low, float high)
{
    return std::isfinite(value) && value >= low && value <= high;
}

bool insideRoom(MicrophoneScene const& scene, float x, float y, float z)
{
    return within(x, scene.roomMin.x, scene.roomMax.x)
        && within(y, scene.roomMin.y, scene.roomMax.y)
        && within(z, scene.roomMin.z, scene.roomMax.z);
}

template <typename Slots>
bool idUsedBefore(Slots const& slots, std::size_t index)
{
    for (std::size_t earlier = 0; earlier < index; ++earlier)
        if (slots[earlier].id == slots[index].id)
            return true;
    return false;
}

template <typename Slots>
bool idInUse(Slots const& slots, std::uint64_t count, juce::String const& id)
{
    for (std::size_t i = 0; i < count; ++i)
        if (slots[i].id == id)
            return true;
    return false;
}

}

bool validateMicrophoneScene(MicrophoneScene const& scene)
{
    if (scene.microphoneCount > MicrophoneScene::maxMicrophones || scene.microphoneCount < scene.minimumMicrophoneCount)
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
        auto const& target = scene.targets[i];
        if (target.id.isEmpty() || target.name.isEmpty() || ! insideRoom(scene, target.x, target.y, target.z)
            || idUsedBefore(scene.targets, i))
            return false;
    }

    for (std::size_t i = 0; i < scene.modelCount; ++i)
    {
        auto const& model = scene.models[i];
        if (model.id.isEmpty() || model.name.isEmpty() || idUsedBefore(scene.models, i))
            return false;
    }

    for (std::size_t i = 0; i < scene.microphoneCount; ++i)
    {
        auto const& mic = scene.microphones[i];
        if (mic.id.isEmpty() || mic.name.isEmpty() || mic.modelId.isEmpty() || mic.modelName.isEmpty()
            || mic.targetId.isEmpty())
            return false;
        if (! insideRoom(scene, mic.x, mic.y, mic.z))
            return false;
        if (! within(mic.azimuth, -kPi, kPi) || ! within(mic.elevation, -kHalfPi, kHalfPi))
            return false;
        if (! within(mic.levelDb, -60.0f, 12.0f) || ! within(mic.pan, -1.0f, 1.0f))
            return false;
        if (! idInUse(scene.models, scene.modelCount, mic.modelId) || ! idInUse(scene.targets, scene.targetCount, mic.targetId))
            return false;
        if (idUsedBefore(scene.microphones, i))
            return false;
    }

    if (scene.microphoneCount == 0)
        return scene.selectedMicrophoneId.isEmpty();
    return idInUse(scene.microphones, scene.microphoneCount, scene.selectedMicrophoneId);
}

}
