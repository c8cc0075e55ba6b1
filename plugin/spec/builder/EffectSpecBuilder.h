#pragma once

#include "plugin/spec/EditorSpec.h"

namespace qw::core {
class PluginBase;

// Describes the editor of a product of the family: product and header texts,
// art, one control per primary and auxiliary parameter, the view, spectrum
// scale and action controls, with the per-product labels, pairing, tooltips and
// selectors keyed by the product id. The callables it stores capture the
// processor by pointer, so the description must not outlive it. Message thread.
qw::spec::EditorSpec makeEffectSpec(PluginBase& processor);
}

namespace qw::ui {

// Translates the description's user-visible texts in place through the
// framework's current translation mappings: the header texts, the about text
// and every control's label, tooltip and choices. Names, ids and image names
// stay as they are.
void localiseSpec(qw::spec::EditorSpec& spec);
}
