#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qw::ui
{

// The value text of a slider: shows the slider's value in the editor's readout
// format and becomes a small text field on a click, so a value can be typed.
// Typed text is committed only when it reads as a whole decimal number, so a
// stray character never moves the parameter. For knobs that draw their own
// readout it stays invisible and only catches the click.
class NumericReadout : public juce::Label
{
public:
    NumericReadout(juce::Slider& slider, bool variation);
    ~NumericReadout() override;

    // The slider's "qwUnit", else its text-value suffix, trimmed.
    juce::String unit() const;
    // "×/÷" or "±" for the variation flavour, empty otherwise.
    juce::String prefix() const;
    juce::String displayText() const;
    // Shows the current value unless the text field is open.
    void refresh();

    bool hitTest(int x, int y) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void editorShown(juce::TextEditor* textEditor) override;

    // The text the field was opened with.
    const juce::String& startText() const noexcept { return editStartText; }

private:
    void commit(const std::function<void()>& apply);
    // The font, with its "÷" on whole pixel rows when the prefix has one.
    juce::Font fontForPrefix(const juce::Font& drawn);

    juce::Slider& slider;
    bool variation;
    bool textChangeWrapped = false;
    juce::String editStartText;
    // The face of the last font drawn with its "÷" on rows, kept for the next paint.
    juce::Typeface::Ptr divideSignFace;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NumericReadout)
};

} // namespace qw::ui
