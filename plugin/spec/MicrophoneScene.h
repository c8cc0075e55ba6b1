#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

namespace qw::spec {

struct Point3
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// One sound source a microphone can aim at.
struct AimTarget
{
    juce::String id;
    juce::String name;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// One microphone model a channel can be switched to.
struct MicrophoneModel
{
    juce::String id;
    juce::String name;
};

// One microphone channel of a scene: where it stands, where it aims and how it
// is mixed. Angles are in radians, the level in decibels.
struct MicrophoneDescriptor
{
    juce::String id;
    juce::String name;
    juce::String modelId;
    juce::String modelName;
    juce::String targetId;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float azimuth = 0.0f;
    float elevation = 0.0f;
    float levelDb = 0.0f;
    float pan = 0.0f;
    bool extraFlag = true;
    bool autoAim = true;
    bool muted = false;
    bool soloed = false;
};

// The microphone workspace's scene: up to four microphones, eight aim targets
// and eight models inside a room box. Fixed-size arrays keep the value cheap to
// copy between the processor and the views; the counts say how many leading
// slots are in use and the slots past them are ignored. A default scene is a
// blank value to copy into, not a valid scene.
struct MicrophoneScene
{
    static constexpr std::size_t maxMicrophones = 4;
    static constexpr std::size_t maxTargets = 8;
    static constexpr std::size_t maxModels = 8;

    std::array<MicrophoneDescriptor, maxMicrophones> microphones {};
    std::uint64_t microphoneCount = 1;
    std::uint64_t minimumMicrophoneCount = 0;
    Point3 roomMin { 0.0f, 0.0f, 0.0f };
    Point3 roomMax { 1.0f, 1.0f, 1.0f };
    std::array<AimTarget, maxTargets> targets {};
    std::uint64_t targetCount = 0;
    std::array<MicrophoneModel, maxModels> models {};
    std::uint64_t modelCount = 0;
    juce::String selectedMicrophoneId { "M1" };
    std::uint64_t revision = 0;
};

// True when the scene may be handed to a processor: counts within their
// limits, a non-empty room box, every used target, model and microphone
// complete, finite, inside the box and uniquely named, every microphone naming
// a used model and target, and the selection naming a used microphone (empty
// when none is used). Never throws, no side effects.
[[nodiscard]] bool validateMicrophoneScene(MicrophoneScene const& scene);

// Aims the microphone at a point: azimuth from +y towards +x, elevation above
// the horizontal plane, both in single precision. A non-finite coordinate
// leaves the angles as they were.
void aimAt(MicrophoneDescriptor& microphone, Point3 target);

// Aims the microphone at every target in use whose id is its `targetId`, in
// index order (in a valid scene exactly one).
void aimAtTarget(MicrophoneDescriptor& microphone, MicrophoneScene const& scene);

// The unit direction (cos e·sin a, cos e·cos a, sin e) of azimuth a and
// elevation e.
Point3 aimDirection(float azimuth, float elevation);

// Switch, images and stage geometry of the microphone workspace, carried by the
// editor description. The stage transform maps a room position p to stage
// coordinates M·p + t: the rows of the 3×3 matrix M, then the offset t.
struct MicrophoneWorkspaceSpec
{
    bool enabled = false;
    juce::String panelTopImage;
    juce::String panelSideImage;
    juce::String stageSideImage;
    juce::String stageFrontImage;
    std::array<float, 12> stageTransform { 1.0f, 0.0f, 0.0f,
                                           0.0f, 1.0f, 0.0f,
                                           0.0f, 0.0f, 1.0f,
                                           0.0f, 0.0f, 0.0f };
    float stageMargin = 0.0f;
};

}
