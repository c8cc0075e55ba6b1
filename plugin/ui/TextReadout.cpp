#include "plugin/ui/TextReadout.h"

namespace qw::ui
{

TextReadout::TextReadout(juce::String n, qw::spec::TextReadoutSource* s) : source(s), name(std::move(n))
{
    font = juce::Font(14.0f);
}
TextReadout::~TextReadout() = default;
void TextReadout::refresh() {}
void TextReadout::paint(juce::Graphics&) {}

} // namespace qw::ui
