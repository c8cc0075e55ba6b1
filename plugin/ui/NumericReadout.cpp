/*
 * A Label that shows a slider's value and becomes a text field for typing a new one. When closed,
 * paint draws the value text in the theme's readout style, fitted to the part of the label that
 * its parents leave visible, or draws nothing when the knob paints its own readout. editorShown
 * turns the shown text into a plain number in the slider's own unit. resized and paint then place
 * the field between a prefix strip and a unit strip. The first opening wraps onTextChange, so
 * every change goes through commit, which applies only a bounded decimal that the slider accepts.
 */
#include "plugin/ui/NumericReadout.h"

#include "plugin/ui/ComponentProperties.h"
#include "plugin/ui/DivideSignTypeface.h"
#include "plugin/ui/Theme.h"
#include "plugin/ui/ThemeInternal.h"

#include <cmath>

namespace qw::ui
{
namespace
{

const juce::String timesOrDivide = juce::String::fromUTF8("\xc3\x97/\xc3\xb7"); // ×/÷
const juce::String plusMinus = juce::String::fromUTF8("\xc2\xb1");             // ±
const juce::String times = juce::String::fromUTF8("\xc3\x97");                 // ×
const juce::String micros = juce::String::fromUTF8("\xc2\xb5s");               // µs

// The largest finite float. commit refuses any typed number whose magnitude exceeds it.
constexpr double largestFloat = 3.4028234663852886e38;

// Gives the factor from a unit to its base, so a number shown in one unit can be converted to the
// slider's unit. For example, "1.5 oct" shown on a slider whose unit is "st" becomes 1.5 × 1200 /
// 100 = 18. Any other unit, such as "s" or "Hz", counts as 1.
double unitFactor(const juce::String& unit)
{
    if (unit == micros)
        return 1e-6;
    if (unit == "ms")
        return 0.001;
    if (unit == "st")
        return 100.0;
    if (unit == "oct")
        return 1200.0;
    if (unit == "kHz")
        return 1000.0;
    return 1.0;
}

// Prints six decimals and then strips trailing zeros and a bare point: 2.5 becomes "2.5" and 3
// becomes "3". The test for a point keeps a whole number such as "100" from losing its zeros.
juce::String editText(double value)
{
    auto text = juce::String(value, 6);
    if (text.containsChar('.'))
    {
        while (text.endsWithChar('0'))
            text = text.dropLastCharacters(1);
        if (text.endsWithChar('.'))
            text = text.dropLastCharacters(1);
    }
    return text;
}

// The part of a component that its parents let show: a knob's readout may
// reach a pixel past the cell that holds the knob, which clips it there.
juce::Rectangle<int> shownPartOf(const juce::Component& component)
{
    auto area = component.getLocalBounds();
    // Each ancestor's bounds are mapped into this component's coordinates and intersected with the
    // area so far. The result is empty when some ancestor hides the component completely.
    for (auto* parent = component.getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
        area = area.getIntersection(component.getLocalArea(parent, parent->getLocalBounds()));
    return area;
}

juce::Rectangle<int> innerOf(juce::Rectangle<int> local)
{
    // The bounds are shrunk by 2 pixels on each side, with width and height floored at 0 for
    // readouts smaller than 4 pixels.
    return { local.getX() + 2, local.getY() + 2, std::max(0, local.getWidth() - 4), std::max(0, local.getHeight() - 4) };
}

} // namespace

NumericReadout::NumericReadout(juce::Slider& s, bool isVariation)
    : juce::Label({}, {}), slider(s), variation(isVariation)
{
    setName(slider.getName() + " value");
    setJustificationType(juce::Justification::centred);
    setBorderSize({ 0, 0, 0, 0 });
    setEditable(true, false, false);
    // Once the field closes, the parent lays itself out again so it can size the readout for its
    // closed state.
    onEditorHide = [this] {
        if (auto* parent = getParentComponent())
            parent->resized();
        repaint();
    };
}

NumericReadout::~NumericReadout() = default;

juce::String NumericReadout::unit() const
{
    const auto own = slider.getProperties()[property::unit].toString();
    return own.isNotEmpty() ? own : slider.getTextValueSuffix().trim();
}

juce::String NumericReadout::prefix() const
{
    if (! variation)
        return {};
    const auto u = unit();
    // A variation whose unit is "x" or "×" is multiplicative and gets "×/÷". Every other unit gets
    // "±".
    return u == "x" || u == times ? timesOrDivide : plusMinus;
}

juce::String NumericReadout::displayText() const
{
    auto text = Theme::knobReadoutText(slider, slider.getValue());
    if (! variation)
        return text;
    // The trailing multiplier sign is dropped because the prefix already shows it, so "1.5 x" is
    // displayed as "×/÷ 1.5".
    if (text.endsWithIgnoreCase("x") || text.endsWith(times))
        text = text.dropLastCharacters(1).trimEnd();
    return prefix() + " " + text;
}

void NumericReadout::refresh()
{
    // While the field is open its text belongs to the user, so only a repaint is done.
    if (getCurrentTextEditor() == nullptr)
        setText(displayText(), juce::dontSendNotification);
    repaint();
}

bool NumericReadout::hitTest(int x, int y)
{
    // For a knob that paints its own readout, clicks pass through this hidden label when the
    // slider is a placeholder or when the theme's current state hides the readout.
    if ((bool) getProperties()[property::drawnKnobReadout])
    {
        if ((bool) slider.getProperties()[property::placeholder])
            return false;
        if (auto* theme = dynamic_cast<Theme*>(&slider.getLookAndFeel()))
        {
            const auto state = theme->stateTokens(theme->styleForWidget(slider), slider.isMouseOverOrDragging(true),
                                                  slider.isMouseButtonDown(true), slider.isEnabled());
            if (! state.knobReadout)
                return false;
        }
    }
    return Label::hitTest(x, y);
}

void NumericReadout::paint(juce::Graphics& g)
{
    // With the field open, the whole label is filled with the editor's background. The prefix is
    // drawn in the strip left of the field and the unit in the strip right of it, using the strips
    // that resized set up.
    if (auto* textEditor = getCurrentTextEditor())
    {
        g.fillAll(textEditor->findColour(juce::TextEditor::backgroundColourId));
        g.setColour(textEditor->findColour(juce::TextEditor::textColourId));
        g.setFont(fontForPrefix(textEditor->getFont()));
        const auto inner = innerOf(getLocalBounds());
        const auto field = textEditor->getBounds();
        const int left = inner.getX();
        const int right = inner.getRight();
        g.drawText(prefix(), left, inner.getY(), std::max(0, field.getX() - left), inner.getHeight(),
                   juce::Justification::centredLeft, false);
        g.drawText(unit(), field.getRight(), inner.getY(), std::max(0, right - field.getRight()), inner.getHeight(),
                   juce::Justification::centredRight, false);
        return;
    }
    if ((bool) getProperties()[property::drawnKnobReadout])
        return;

    qw::spec::ThemeTokens tokens;
    if (auto* theme = dynamic_cast<Theme*>(&slider.getLookAndFeel()))
        tokens = theme->stateTokens(theme->styleForWidget(slider), slider.isMouseOverOrDragging(true),
                                    slider.isMouseButtonDown(true), slider.isEnabled());
    else
        tokens = defaultTokenSet();

    // The text is fitted to the part of the readout that shows, so that a face
    // whose digits fill its whole height (the seven-segment face) keeps its
    // lowest segments.
    const auto shown = shownPartOf(*this);
    const auto text = displayText();
    // The height is 98% of the visible height. A larger positive theme size is capped to it, and a
    // theme size of 0 or less is replaced by it.
    const float h = 0.98f * (float) shown.getHeight();
    auto style = Theme::textStyle("readout", tokens);
    style.size = style.size > 0.0f ? std::min(h, style.size) : h;
    juce::Colour colour = juce::Colours::black;
    // The ink falls back from "readoutInk" to "fg" and then to black.
    if (auto it = tokens.colours.find("readoutInk"); it != tokens.colours.end())
        colour = it->second;
    else if (auto fg = tokens.colours.find("fg"); fg != tokens.colours.end())
        colour = fg->second;
    g.setColour(colour);
    g.setFont(fontForPrefix(Theme::fontFor(style, text, h)));
    g.drawFittedText(text, shown, juce::Justification::centred, 1);
}

juce::Font NumericReadout::fontForPrefix(const juce::Font& drawn)
{
    // At a readout's size the gaps of "÷" are thinner than a pixel; drawn as
    // the face has it, the sign reads as "+".
    if (prefix() != timesOrDivide)
        return drawn;
    return DivideSignTypeface::withRowAlignedDivideSign(drawn, divideSignFace);
}

void NumericReadout::resized()
{
    auto* textEditor = getCurrentTextEditor();
    // Only the open field needs laying out. Without it, the Label draws its text as usual.
    if (textEditor == nullptr)
        return;
    textEditor->setBounds(getLocalBounds());
    auto inner = innerOf(getLocalBounds());
    // The strips are measured in the font the field and its prefix and unit are
    // drawn in from now on, not in the one of the readout's size before.
    const auto sized = Theme::sansOptions(juce::jlimit(1.0f, 14.0f, (float) inner.getHeight() - 4.0f));
    const int left = std::min(juce::roundToInt(sized.getStringWidthFloat(prefix()) + 2.8f), inner.getWidth());
    inner.removeFromLeft(left);
    const int right = std::min(juce::roundToInt(sized.getStringWidthFloat(unit()) + 2.8f), inner.getWidth());
    inner.removeFromRight(right);
    textEditor->setBounds(inner);
    textEditor->setFont(sized);
    textEditor->applyFontToAllText(sized);
}

void NumericReadout::editorShown(juce::TextEditor* textEditor)
{
    // The wrapping is done only on the first opening, so the original callback is wrapped once
    // instead of being nested again on each opening.
    if (! textChangeWrapped)
    {
        auto wrapped = onTextChange;
        onTextChange = [this, wrapped] { commit(wrapped); };
        textChangeWrapped = true;
    }

    auto shown = Theme::knobReadoutText(slider, slider.getValue()).trim();
    bool negative = false;
    // A balance text is read as a signed value: "L 30" gives -30 and "R 30" gives 30. The side
    // letter is removed before the number is read.
    if (shown.length() >= 2 && shown[1] == ' ' && (shown[0] == 'L' || shown[0] == 'l' || shown[0] == 'R' || shown[0] == 'r'))
    {
        negative = shown[0] == 'L' || shown[0] == 'l';
        shown = shown.substring(2).trimStart();
    }
    // A text without a digit ("Off") starts from the slider's own value, which
    // is already in the slider's unit: only a number read from the text is
    // converted from the unit it is shown in.
    const bool fromText = shown.containsAnyOf("0123456789");
    const auto displayedUnit = shown.containsChar(' ') ? shown.fromFirstOccurrenceOf(" ", false, false).trim() : juce::String();
    const auto ownUnit = unit();
    // A slider in "Hz" starts from its value as it is. Any other slider converts the number read
    // from the text: "250 ms" on a slider in "s" gives 250 × 0.001 / 1 = 0.25.
    double value = ownUnit == "Hz" || ! fromText
                       ? slider.getValue()
                       : readoutLeadingNumber(shown) * unitFactor(displayedUnit) / unitFactor(ownUnit);
    if (negative)
        value = -value;

    // The start text is kept so that commit can tell a field left untouched from a value that was
    // typed.
    editStartText = editText(value);
    textEditor->setText(editStartText, false);

    // Only digits, signs, the point and an exponent can be typed; the 0 sets no length limit.
    textEditor->setInputRestrictions(0, "0123456789.+-eE");
    for (auto id : { juce::TextEditor::focusedOutlineColourId, juce::TextEditor::textColourId,
                     juce::TextEditor::highlightedTextColourId, juce::TextEditor::backgroundColourId,
                     juce::TextEditor::outlineColourId })
        textEditor->setColour(id, getLookAndFeel().findColour(id));
    const auto editorFont = Theme::sansOptions(14.0f);
    textEditor->setFont(editorFont);
    textEditor->applyFontToAllText(editorFont);
    textEditor->applyColourToAllText(textEditor->findColour(juce::TextEditor::textColourId));
    textEditor->setIndents(2, 0);
    textEditor->setBorder(juce::BorderSize<int>(1));
    textEditor->setJustification(juce::Justification::centred);
    textEditor->setDescription(slider.getName() + (ownUnit.isNotEmpty() ? " (" + ownUnit + ")" : juce::String()));

    // The slider is laid out again and the readout is brought to the front without taking focus.
    // resized then fits the field between its strips, and all the text is selected so that typing
    // replaces it.
    slider.resized();
    toFront(false);
    resized();
    textEditor->selectAll();
    Label::editorShown(textEditor);
}

void NumericReadout::commit(const std::function<void()>& apply)
{
    const auto typed = getText().trim();
    // Nothing is applied when the text is empty or unchanged, is not a whole decimal, exceeds the
    // largest float, or maps to a non-finite slider value. Otherwise the unit is appended before
    // parsing, so "0.25" is read as "0.25 s", and the wrapped callback applies it.
    if (typed != editStartText && typed.isNotEmpty())
    {
        if (const auto number = readWholeDecimal(typed); number && std::abs(*number) <= largestFloat)
        {
            const auto u = unit();
            const auto withUnit = u.isNotEmpty() ? typed + " " + u : typed;
            if (std::isfinite(slider.getValueFromText(withUnit)))
            {
                setText(withUnit, juce::dontSendNotification);
                if (apply)
                    apply();
            }
        }
    }
    // The display text is restored in every case, so rejected text gives way to the current value
    // as soon as no field is open.
    if (getCurrentTextEditor() == nullptr)
        setText(displayText(), juce::dontSendNotification);
    repaint();
}

} // namespace qw::ui
