/*
 * Builds an effect processor whose parameters, view choices and primary parameter ids depend on
 * the product id it is given, plus a layout document that points the built-in layout's graph nodes
 * at that product's views. Only the id "halide" gets parameters. Any other id gets an empty
 * layout, no primary ids and the views Layers and Spectrum. The three visual state records are
 * created in the constructor when offerState is set, so a test can reset one later to make its
 * getter return null.
 */
#include "support/SiblingTestProcessor.h"

#include "plugin/processor/PluginBase.h"
#include "plugin/spec/BuiltinLayout.h"
#include "plugin/spec/builder/EffectSpecBuilder.h"

namespace qw::test {

namespace {

// Halide's ranges are plain 0..40, 0..40 and 0..4096, each defaulting to 0. The ids must match the
// ones getPrimaryParameterIds returns, in the same order.
juce::AudioProcessorValueTreeState::ParameterLayout layoutFor(juce::String const& productId)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    if (productId == "halide")
    {
        layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "halide.displacement.variation", 1 },
                                                               "Shift modes", juce::NormalisableRange<float>(0.0f, 40.0f), 0.0f));
        layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "halide.structure.variation", 1 },
                                                               "Stretch modes", juce::NormalisableRange<float>(0.0f, 40.0f), 0.0f));
        layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "halide.displacement.motion", 1 },
                                                               "Kernel length", juce::NormalisableRange<float>(0.0f, 4096.0f), 0.0f));
    }
    return layout;
}

}

// The product id fills every text field of the product info. The layout is built from the argument
// alone, before the base class exists.
SiblingTestProcessor::SiblingTestProcessor(juce::String productId, bool offerState)
    : EffectProcessor(ProductInfo { productId, productId, productId, false, productId.toStdString() }, layoutFor(productId), {})
{
    if (offerState)
    {
        vellum = std::make_unique<qw::dsp::VellumVisualState>();
        halide = std::make_unique<qw::dsp::HalideVisualState>();
        lattice = std::make_unique<qw::dsp::LatticeVisualState>();
    }
}

juce::StringArray SiblingTestProcessor::getPrimaryParameterIds() const
{
    if (info.productId == "halide")
        return { "halide.displacement.variation", "halide.structure.variation", "halide.displacement.motion" };
    return {};
}

juce::StringArray SiblingTestProcessor::getViewChoices() const
{
    if (info.productId == "halide")
        return { "Spectra", "Prism", "Filters" };
    return { "Layers", "Spectrum" };
}

qw::spec::EditorSpec SiblingTestProcessor::buildEditorSpec()
{
    return qw::core::makeEffectSpec(*this);
}

// convertTo0to1 maps the plain value through the parameter's range, so 2048 on the 0..4096 kernel
// length is sent as 0.5. The id must be one that layoutFor created, since the pointer is used
// unchecked.
void SiblingTestProcessor::setPlain(juce::String const& id, float value)
{
    auto* parameter = parameterState.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// Starts from the baked Aloft layout and retargets four node ids by prefixing the product id. For
// "halide", node "frozen" shows "halide.graph" and the view switch binds "halide.view". Nodes with
// other ids are left as they are.
qw::spec::LayoutDocument siblingLayout(juce::String const& productId)
{
    qw::spec::LayoutDocument document = qw::spec::baked::aloftLayout();
    for (auto& [id, node] : document.nodes)
    {
        if (id == "frozen")
            node.view = productId + ".graph";
        else if (id == "live")
            node.view = productId + ".strip";
        else if (id == "plotSpacer")
            node.view = productId + ".readout";
        else if (id == "viewSwitch")
            node.parameters = { productId + ".view" };
    }
    return document;
}

}
