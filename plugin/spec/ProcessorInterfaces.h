#pragma once

// Small interfaces a product's processor may implement. The editor and the
// preset code find them by dynamic_cast of the processor they were given and
// leave out whatever a processor does not offer, which is what lets one editor
// library serve every product of the family. All are called on the message
// thread.

#include "plugin/spec/EditorSpec.h"
#include "plugin/spec/MicrophoneScene.h"
#include "plugin/spec/UpdaterSession.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace qw::spec {

// The questions of ControlActivity about one control, bound to its id once.
// The editor asks them of every control on every tick; a product whose
// answers begin by telling ids apart by their text does that once, when the
// query is made, rather than on every question. A query keeps no answer:
// each is read when it is asked, as by id.
class ControlQuery
{
public:
    virtual ~ControlQuery() = default;

    virtual bool isActive() const = 0;
    virtual bool isEffective() const = 0;
    virtual bool isVisible() const = 0;
    virtual juce::String displayName() const = 0;
    virtual std::optional<juce::Range<double>> valueLimits() const = 0;
};

// Live per-control answers for the editor's refresh and cell layout.
class ControlActivity
{
public:
    virtual ~ControlActivity() = default;

    virtual bool isControlActive(juce::String const& id) const = 0;
    virtual bool isControlEffective(juce::String const& id) const = 0;
    virtual bool isControlVisible(juce::String const& id) const = 0;
    // A caption overriding the control's own; empty means no override.
    virtual juce::String controlDisplayName(juce::String const& /*id*/) const { return {}; }
    // A narrower value range currently in force, in the parameter's units.
    virtual std::optional<juce::Range<double>> controlValueLimits(juce::String const& id) const = 0;

    // The same answers for one control. The default asks the methods above
    // with the id; a query refers to this object, which must outlive it.
    virtual std::unique_ptr<ControlQuery> queryFor(juce::String const& id) const;
};

namespace detail {

class ControlQueryById final : public ControlQuery
{
public:
    ControlQueryById(ControlActivity const& owner, juce::String controlId) : activity(owner), id(std::move(controlId)) {}

    bool isActive() const override { return activity.isControlActive(id); }
    bool isEffective() const override { return activity.isControlEffective(id); }
    bool isVisible() const override { return activity.isControlVisible(id); }
    juce::String displayName() const override { return activity.controlDisplayName(id); }
    std::optional<juce::Range<double>> valueLimits() const override { return activity.controlValueLimits(id); }

private:
    ControlActivity const& activity;
    juce::String const id;
};

} // namespace detail

inline std::unique_ptr<ControlQuery> ControlActivity::queryFor(juce::String const& id) const
{
    return std::make_unique<detail::ControlQueryById>(*this, id);
}

// Which parameters presets store and include, and how they are grouped.
class PresetParameterPolicy
{
public:
    virtual ~PresetParameterPolicy() = default;

    virtual juce::AudioProcessorValueTreeState& presetParameterState() = 0;
    virtual bool canSavePresetParameter(juce::String const& id) const = 0;
    virtual bool defaultPresetParameter(juce::String const& id) const = 0;
    virtual PresetParameterInfo presetParameterInfo(juce::String const& id) const = 0;
    virtual juce::String presetGroupForParameters(juce::StringArray const& ids) const = 0;
};

// Puts the state into its neutral form around user-preset saves and loads.
class UserPresetStateNormalizer
{
public:
    virtual ~UserPresetStateNormalizer() = default;

    virtual void normalizeUserPresetState() = 0;
};

class UserPresetSaveListener
{
public:
    virtual ~UserPresetSaveListener() = default;

    virtual void userPresetSaved() = 0;
};

// Whether the last restored user-preset state was taken; false keeps the
// preset bar from normalising and remembering the values.
class StateRestoreStatus
{
public:
    virtual ~StateRestoreStatus() = default;

    [[nodiscard]] virtual bool lastRestoreSucceeded() = 0;
};

// Factory presets offered by the processor itself, in place of the base's.
class FactoryPresetSource
{
public:
    virtual ~FactoryPresetSource() = default;

    virtual juce::StringArray factoryPresetNames() = 0;
    virtual juce::StringArray factoryPresetCategories() = 0;
    virtual void applyFactoryPreset(int index) = 0;
};

// Brackets the application of a factory preset's values.
class FactoryPresetLoadScope
{
public:
    virtual ~FactoryPresetLoadScope() = default;

    virtual void finish() = 0;
};

class FactoryPresetLoadTransaction
{
public:
    virtual ~FactoryPresetLoadTransaction() = default;

    // Null declines the load.
    virtual std::unique_ptr<FactoryPresetLoadScope> beginFactoryPresetLoad(int entryCount) = 0;
};

class TextReadoutSource
{
public:
    virtual ~TextReadoutSource() = default;

    virtual juce::StringArray readoutLines(juce::String const& readoutName) = 0;
};

class CentreOverlaySource
{
public:
    virtual ~CentreOverlaySource() = default;

    // Position 0..1 of the centre overlay line; negative means no line.
    virtual float overlayProportion() = 0;
};

// The processor-owned microphone scene; the views only ever hold copies, and
// hand back only scenes that passed validation. Gesture calls come in pairs
// with the same id.
class MicrophoneSceneSource
{
public:
    virtual ~MicrophoneSceneSource() = default;

    virtual MicrophoneScene microphoneScene() = 0;
    virtual std::uint64_t sceneRevision() = 0;
    virtual void beginSceneGesture(juce::String const& gestureId) = 0;
    [[nodiscard]] virtual bool setMicrophoneScene(MicrophoneScene const& scene) = 0;
    virtual void endSceneGesture(juce::String const& gestureId) = 0;
    virtual void addMicrophone() = 0;
    virtual void removeMicrophone() = 0;
    virtual void resetMicrophones() = 0;
};

class UpdaterSource
{
public:
    virtual ~UpdaterSource() = default;

    virtual std::shared_ptr<UpdaterSession> updaterSession() = 0;
};

}
