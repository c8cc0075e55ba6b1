/*
 * Builds a fake activity processor and an editor over it. The processor owns a value tree of three
 * float parameters and answers activity from string lists and value limits from a map the test
 * fills. makeActivityEditor builds one knob per parameter and lays them out under a single root
 * node.
 */
#include "ActivityFixture.h"

namespace qw::test
{
namespace
{

juce::AudioProcessorValueTreeState::ParameterLayout fakeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (auto const* id : { "x.a", "x.b", "x.c" })
        layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { id, 1 }, id,
                                                               juce::NormalisableRange<float>(0.0f, 1000.0f), 100.0f));
    return layout;
}

} // namespace

FakeActivityProcessor::FakeActivityProcessor()
    : StubProcessor("Fake", true), tree(*this, nullptr, "FAKE", fakeLayout())
{
}

FakeActivityProcessor::~FakeActivityProcessor() = default;

std::optional<juce::Range<double>> FakeActivityProcessor::controlValueLimits(juce::String const& id) const
{
    // An id missing from the map gives nullopt; an id present gives its stored optional, which may
    // itself be empty.
    auto const it = limits.find(id);
    return it != limits.end() ? it->second : std::nullopt;
}

std::unique_ptr<qw::ui::QWEditor> makeActivityEditor(FakeActivityProcessor& processor)
{
    qw::spec::EditorSpec spec;
    spec.presetBarMode = 2;
    for (auto const* id : { "x.a", "x.b", "x.c" })
    {
        qw::spec::Control c;
        c.id = id;
        c.label = juce::String(id).toUpperCase();
        c.widget = qw::spec::Widget::knob;
        spec.controls.push_back(c);
    }
    spec.controls[0].placeholderWhenHidden = true;
    // Captures the processor by reference and reads `live` on each call, so the processor must
    // outlive the editor.
    spec.controls[2].liveProportion = [&processor] { return processor.live; };

    qw::spec::LayoutDocument document;
    document.root = "root";
    auto& root = document.nodes["root"];
    root.id = "root";
    root.parameters = { "x.a", "x.b", "x.c" };
    auto editor = std::make_unique<qw::ui::QWEditor>(processor, processor.tree, std::move(spec), document);
    // Called directly so the cells get bounds even though the editor is never put on screen.
    editor->resized();
    return editor;
}

} // namespace qw::test
