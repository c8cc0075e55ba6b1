/*
 * Resolves parameter ids to the tree's parameters through a small kept list, and turns plain
 * values into normalised ones that are sent to the host inside change gestures. ParameterDrag
 * holds one gesture and id between begin and end, so each begin is answered by a single end on
 * that same pair.
 */
#include "plugin/ui/centre/ParameterGesture.h"

#include <algorithm>

namespace qw::ui {

juce::RangedAudioParameter* ApvtsParameterGesture::find(juce::String const& id) const
{
    // The public `parameters` pointer can be pointed at another tree; the kept ids then belong to
    // the old one and are dropped.
    if (foundIn != parameters)
    {
        found.clear();
        foundIn = parameters;
    }
    // The same string first: its text is that of the kept id by
    // construction (a kept id holds its text), so no text is compared.
    for (auto const& [kept, parameter] : found)
        if (kept.getCharPointer() == id.getCharPointer())
            return parameter;
    for (auto const& [kept, parameter] : found)
        if (kept == id)
            return parameter;
    // A null result is kept as well, so an id the tree lacks is not looked up again.
    auto* const parameter = parameters->getParameter(id);
    // A runaway number of ids (not the graphs' few) is not kept.
    if (found.size() < 64)
        found.emplace_back(id, parameter);
    return parameter;
}

void ApvtsParameterGesture::begin(juce::String const& id)
{
    if (auto* p = find(id))
        p->beginChangeGesture();
}

void ApvtsParameterGesture::setValue(juce::String const& id, float value)
{
    if (auto* p = find(id))
    {
        auto const& range = p->getNormalisableRange();
        // With a range of 20..20000, a value of 30000 is clamped to 20000 and sent as 1.0.
        p->setValueNotifyingHost(p->convertTo0to1(juce::jlimit(range.start, range.end, value)));
    }
}

void ApvtsParameterGesture::end(juce::String const& id)
{
    if (auto* p = find(id))
        p->endChangeGesture();
}

float ApvtsParameterGesture::proportion(juce::String const& id) const
{
    if (auto const* p = find(id))
        return p->getValue();
    return 0.0f;
}

float ApvtsParameterGesture::valueAtProportion(juce::String const& id, float proportion) const
{
    if (auto const* p = find(id))
        return p->convertFrom0to1(proportion < 0.0f ? 0.0f : std::min(proportion, 1.0f));
    return proportion;
}

void ParameterDrag::begin(ParameterGesture* g, juce::String const& id)
{
    // A drag begun over an active one first closes that one's gesture on its own gesture and id.
    end();
    gesture = g;
    parameterId = id;
    active = true;
    if (gesture != nullptr)
        gesture->begin(parameterId);
}

void ParameterDrag::update(float value)
{
    if (active && gesture != nullptr)
        gesture->setValue(parameterId, value);
}

void ParameterDrag::end()
{
    // A second end, or an end without a begin, sends nothing.
    if (! active)
        return;
    active = false;
    if (gesture != nullptr)
        gesture->end(parameterId);
}

}
