#pragma once

#include "plugin/ui/tests/support/StubProcessor.h"

#include "plugin/spec/ProcessorInterfaces.h"
#include "plugin/ui/editor/QWEditor.h"

#include <map>
#include <memory>
#include <optional>

namespace qw::test
{

// A processor whose control activity answers what the test sets directly:
// three float parameters "x.a", "x.b", "x.c" (0..1000, default 100).
class FakeActivityProcessor : public StubProcessor, public qw::spec::ControlActivity
{
public:
    FakeActivityProcessor();
    ~FakeActivityProcessor() override;

    bool isControlActive(juce::String const& id) const override { return ! inactive.contains(id); }
    bool isControlEffective(juce::String const& id) const override { return ! ineffective.contains(id); }
    bool isControlVisible(juce::String const& id) const override { return ! invisible.contains(id); }
    std::optional<juce::Range<double>> controlValueLimits(juce::String const& id) const override;

    juce::AudioProcessorValueTreeState tree;
    juce::StringArray inactive, ineffective, invisible;
    std::map<juce::String, std::optional<juce::Range<double>>> limits;
    // What the live arc of "x.c" reads.
    float live = 0.0f;
};

// An editor over the fake processor: three knobs laid out by a one-node
// document, "x.a" a placeholder when hidden, "x.c" with a live arc.
std::unique_ptr<qw::ui::QWEditor> makeActivityEditor(FakeActivityProcessor& processor);

} // namespace qw::test
