/*
 * Number text for readouts, each call handing its juce::String over to the processor's number
 * routines as a std::string.
 */
#include "plugin/ui/ThemeInternal.h"

#include "plugin/processor/text/NumberReaders.h"
#include "plugin/processor/text/NumberText.h"

namespace qw::ui
{

juce::String readoutNumberText(double value)
{
    return qw::core::parameters::numberText(value);
}

double readoutLeadingNumber(const juce::String& text)
{
    return qw::core::numbers::leadingNumber(text.toStdString());
}

std::optional<double> readWholeDecimal(const juce::String& text)
{
    return qw::core::numbers::wholeDecimal(text.toStdString());
}

} // namespace qw::ui
