/*
 * Tests NumericReadout, the text box that a Theme-styled slider gets. The tests cover its name,
 * unit and prefix, the number the editor opens on, how a committed entry is parsed and handed to
 * the slider, the editor's filtering and layout, hit testing, and painting. ReadoutSlider builds a
 * slider whose look-and-feel supplies the readout, finds that readout among the slider's children,
 * and records each text that reaches valueFromTextFunction, so a test can open, type and commit
 * and then check what the slider received. The drawing tests install the built-in theme under a
 * SharedTokensGuard, paint into images and compare pixels with text drawn directly in the sans or
 * seven-segment face.
 */
#include "support/ThemeFixture.h"

#include "plugin/ui/ComponentProperties.h"
#include "plugin/ui/NumericReadout.h"
#include "plugin/ui/Theme.h"

#include <gtest/gtest.h>

namespace {

using namespace qw::ui;

// Built from UTF-8 bytes so the source stays ASCII; it is joined to "s" to form the shown unit in
// one of the start-value cases.
const juce::String micro = juce::String::fromUTF8("\xc2\xb5");

// A slider on the Theme whose text box is a readout, with texts chosen per test.
struct ReadoutSlider
{
    // The wide range keeps case values such as 1500 and -20 from being clamped by setValue, and
    // the name reappears in the editor description that FieldSetUp checks.
    ReadoutSlider()
    {
        slider.setRange(-10000.0, 10000.0);
        slider.setName("Grain length");
        slider.setLookAndFeel(&theme);
        slider.setSize(80, 100);
        // Records every text the readout hands over and parses its leading number, so a test can
        // check both what was handed and the value that resulted.
        slider.valueFromTextFunction = [this](const juce::String& text) {
            received.add(text);
            return text.getDoubleValue();
        };
        // Searched only after setLookAndFeel, because a JUCE slider rebuilds its text box from the
        // look-and-feel at that point; if no child is a NumericReadout, readout stays null.
        for (auto* child : slider.getChildren())
            if (auto* r = dynamic_cast<NumericReadout*>(child))
                readout = r;
    }

    // Detaches the Theme so that the slider holds no look-and-feel pointer while the members are
    // torn down.
    ~ReadoutSlider() { slider.setLookAndFeel(nullptr); }

    // Returns a marker text instead of dereferencing null, so a case where no editor opens fails
    // with a message rather than crashing.
    juce::String open()
    {
        readout->showEditor();
        return readout->getCurrentTextEditor() != nullptr ? readout->getCurrentTextEditor()->getText() : "<no editor>";
    }

    // hideEditor takes "discard" rather than "commit", hence the negation; the ASSERT returns from
    // this function early when no editor is open.
    void type(const juce::String& text, bool commit = true)
    {
        auto* editor = readout->getCurrentTextEditor();
        ASSERT_NE(editor, nullptr);
        editor->setText(text, false);
        readout->hideEditor(! commit);
    }

    // Declared before the slider so it is constructed first and destroyed after it.
    Theme theme;
    // TextBoxBelow makes the slider create a text box, which is the readout under test.
    juce::Slider slider { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
    NumericReadout* readout = nullptr;
    juce::StringArray received;
};

// Checks which name, unit, prefix and display text a readout derives from its slider, as plain and
// variation (second argument true) readouts.
TEST(NumericReadout, NameUnitAndPrefix)
{
    juce::Slider slider;
    slider.setName("Spread");
    NumericReadout plain(slider, false);
    EXPECT_EQ(plain.getName(), "Spread value");
    EXPECT_TRUE(plain.prefix().isEmpty());

    // The suffix is trimmed, so " ms " yields the unit "ms".
    slider.setTextValueSuffix(" ms ");
    EXPECT_EQ(plain.unit(), "ms");
    slider.setTextValueSuffix({});
    // With the suffix cleared, the unit comes from the slider's unit property.
    slider.getProperties().set(property::unit, "x");
    EXPECT_EQ(plain.unit(), "x");

    NumericReadout spread(slider, true);
    slider.textFromValueFunction = [](double) { return juce::String("2.00x"); };
    EXPECT_EQ(spread.prefix(), juce::String::fromUTF8("\xc3\x97/\xc3\xb7"));
    // The unit-less "2.00x" is shown after the variation prefix and a space, without its trailing
    // "x".
    EXPECT_EQ(spread.displayText(), juce::String::fromUTF8("\xc3\x97/\xc3\xb7 2.00"));
    slider.getProperties().set(property::unit, juce::String::fromUTF8("\xc3\x97"));
    // With the unit property set, the trailing unit after the space is dropped as well, leaving
    // only "1.50" after the prefix.
    slider.textFromValueFunction = [](double) { return juce::String::fromUTF8("1.50 \xc3\x97"); };
    EXPECT_EQ(spread.displayText(), juce::String::fromUTF8("\xc3\x97/\xc3\xb7 1.50"));

    // Without textFromValueFunction, 0.5 with unit "%" shows as "50.0 %", and the variation
    // readout switches to a different prefix for this unit.
    slider.getProperties().set(property::unit, "%");
    slider.setRange(0.0, 1.0);
    slider.textFromValueFunction = nullptr;
    slider.setValue(0.5, juce::dontSendNotification);
    EXPECT_EQ(spread.displayText(), juce::String::fromUTF8("\xc2\xb1 50.0 %"));
    EXPECT_EQ(plain.displayText(), "50.0 %");
    // refresh copies displayText into the label's own text.
    plain.refresh();
    EXPECT_EQ(plain.getText(), "50.0 %");
}

// Each case shows a text that does not spell out the value in the unit property, yet the editor
// opens on the value itself. For example, "1.50 s" with unit ms and value 1500 opens as "1500",
// and 0.1666667 opens as "0.166667".
TEST(NumericReadout, EditStartValues)
{
    struct Case { const char* name; juce::String shown; const char* unit; double value; const char* expected; };
    const Case cases[] = {
        { "seconds shown, milliseconds meant", "1.50 s", "ms", 1500, "1500" },
        { "milliseconds", "250 ms", "ms", 250, "250" },
        { "microseconds to milliseconds", "250 " + micro + "s", "ms", 0.25, "0.25" },
        { "semitones to octaves", "2 st", "oct", 0.1666667, "0.166667" },
        { "kilohertz to the exact hertz", "1.20 kHz", "Hz", 1234.5, "1234.5" },
        { "left is negative", "L 20", "", -20, "-20" },
        { "right is positive", "r  20", "", 20, "20" },
        { "a text without digits", "Off", "", 12.5, "12.5" },
        { "a text without digits keeps the slider's unit", "Off", "ms", 500, "500" },
        { "twelve and a half", "12.5", "", 12.5, "12.5" },
    };
    for (const auto& c : cases)
    {
        ReadoutSlider s;
        s.slider.setValue(c.value, juce::dontSendNotification);
        // Copied so the lambda owns the string it returns.
        const auto shown = c.shown;
        s.slider.textFromValueFunction = [shown](double) { return shown; };
        // An empty unit leaves the property unset, so the slider's own state decides the unit.
        if (*c.unit)
            s.slider.getProperties().set(property::unit, c.unit);
        EXPECT_EQ(s.open(), juce::String(c.expected)) << c.name;
        EXPECT_EQ(s.readout->startText(), juce::String(c.expected)) << c.name;
        // Discards the edit so nothing is handed to the slider before the case ends.
        s.readout->hideEditor(true);
    }
}

TEST(NumericReadout, CommitReadsTheWholeTextAsADecimal)
{
    struct Case { const char* typed; bool applied; const char* handed; };
    // Accepted entries are handed with the unit appended, such as "1e3 ms". Text that equals the
    // start text, or is empty or not wholly a finite decimal, is never handed on.
    const Case cases[] = {
        { "1e3", true, "1e3 ms" },
        { "+5", true, "+5 ms" },
        { "-2.5", true, "-2.5 ms" },
        { "250", false, "" },      // the unchanged start text
        { "", false, "" },
        { "1.2.3", false, "" },
        { "12a", false, "" },
        { "1e39", false, "" },     // above the largest float
        { "nan", false, "" },
    };
    for (const auto& c : cases)
    {
        ReadoutSlider s;
        s.slider.getProperties().set(property::unit, "ms");
        // Makes the start text "250", which is why typing "250" counts as no change.
        s.slider.textFromValueFunction = [](double v) { return juce::String(v) + " ms"; };
        s.slider.setValue(250.0, juce::dontSendNotification);
        s.open();
        s.type(c.typed);
        if (c.applied)
        {
            ASSERT_FALSE(s.received.isEmpty()) << c.typed;
            // The text may be handed more than once; every copy must match.
            for (const auto& handed : s.received)
                EXPECT_EQ(handed, c.handed) << c.typed;
            EXPECT_NE(s.slider.getValue(), 250.0) << c.typed;
        }
        else
        {
            EXPECT_TRUE(s.received.isEmpty()) << c.typed;
            EXPECT_EQ(s.slider.getValue(), 250.0) << c.typed;
        }
        // Whether the entry was applied or rejected, the label goes back to the slider's formatted
        // display.
        EXPECT_EQ(s.readout->getText(), s.readout->displayText()) << c.typed;
    }
}

// Checks the editor's input filter, accessible description, outline colour and placement.
TEST(NumericReadout, FieldSetUp)
{
    ReadoutSlider s;
    s.slider.getProperties().set(property::unit, "ms");
    s.open();
    auto* editor = s.readout->getCurrentTextEditor();
    ASSERT_NE(editor, nullptr);
    editor->setText({}, false);
    // Only digits, ".", "e", "-" and "+" survive, so "1a2.5e-3 x+" becomes "12.5e-3+".
    editor->insertTextAtCaret("1a2.5e-3 x+");
    EXPECT_EQ(editor->getText(), "12.5e-3+");
    EXPECT_EQ(editor->getDescription(), "Grain length (ms)");
    EXPECT_EQ(editor->findColour(juce::TextEditor::focusedOutlineColourId).getARGB(), 0xFF0E9BD6u);
    // The field lies between the prefix and unit strips inside the 25 px band.
    EXPECT_EQ(s.readout->getHeight(), 25);
    // At least 2 px are kept free on each side for the strips.
    EXPECT_LT(editor->getRight(), s.readout->getWidth() - 2);
    EXPECT_GE(editor->getX(), 2);
    s.readout->hideEditor(true);
    EXPECT_EQ(s.readout->getCurrentTextEditor(), nullptr);
    EXPECT_LT(s.readout->getHeight(), 25); // back in the normal text box
}

TEST(NumericReadout, HitTestOfDrawnReadouts)
{
    ReadoutSlider s;
    auto& readout = *s.readout;
    readout.setBounds(0, 0, 40, 14);
    // The Theme marks this readout as one whose text the knob draws.
    ASSERT_TRUE((bool) readout.getProperties()[property::drawnKnobReadout]);
    // The default tokens have knobReadout off: nothing to click.
    EXPECT_FALSE(readout.hitTest(5, 5));
    s.theme.baseTokens.knobReadout = true;
    EXPECT_TRUE(readout.hitTest(5, 5));
    // The placeholder property is set on the slider, not the readout, and it still makes the
    // readout take no clicks.
    s.slider.getProperties().set(property::placeholder, true);
    EXPECT_FALSE(readout.hitTest(5, 5));

    // A readout that draws its own text is always clickable.
    readout.getProperties().set(property::drawnKnobReadout, false);
    s.theme.baseTokens.knobReadout = false;
    EXPECT_TRUE(readout.hitTest(5, 5));
}

TEST(NumericReadout, PaintsItsTextOnlyWhenTheKnobDoesNot)
{
    ReadoutSlider s;
    s.slider.setValue(3.0, juce::dontSendNotification);
    auto& readout = *s.readout;
    readout.setBounds(0, 0, 60, 16);
    // Calls paint directly, so only the readout's own drawing lands in the image.
    auto paint = [&] {
        auto image = qw::test::blankImage(60, 16);
        juce::Graphics g(image);
        readout.paint(g);
        return image;
    };
    // Looks for any pixel with alpha above zero; the first expectation holds only if the readout
    // painted nothing.
    auto ink = [](const juce::Image& image) {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt(x, y).getAlpha() > 0)
                    return true;
        return false;
    };
    // The readout still has drawnKnobReadout set from the Theme, so it must leave the image empty.
    EXPECT_FALSE(ink(paint()));
    readout.getProperties().set(property::drawnKnobReadout, false);
    EXPECT_TRUE(ink(paint()));
}

// The longest run of dark pixels along any of the rows.
int longestInkRun(const juce::Image& image, int firstRow, int lastRow)
{
    int longest = 0;
    for (int y = firstRow; y <= lastRow; ++y)
    {
        int run = 0;
        for (int x = 0; x < image.getWidth(); ++x)
        {
            run = image.getPixelAt(x, y).getBrightness() < 0.7f ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    return longest;
}

// A paired knob's readout can reach past the cell that holds the knob, and
// the cell clips it. The seven-segment digits fill the face's whole height,
// so the text must fit the part that shows: with it, the lowest rows hold
// the bottom segments (runs of several pixels); cut off, only the ends of the
// upright segments (a pixel or two).
TEST(NumericReadout, SevenSegmentDigitsKeepTheirBottomSegmentsWhereTheCellClipsTheReadout)
{
    qw::test::SharedTokensGuard guard;
    Theme theme;
    qw::test::installBuiltinTheme(theme);
    struct Case { const char* text; double maximum; double value; };
    // Both a long fractional text and a full-scale integer are tried, because each fills the face
    // differently.
    const Case cases[] = { { "0.0236", 1.0, 0.0236 }, { "128", 128.0, 128.0 } };
    for (const auto& c : cases)
    {
        juce::Component cell;
        cell.setSize(70, 20);
        juce::Slider slider(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        slider.setLookAndFeel(&theme);
        slider.setRange(0.0, c.maximum);
        slider.setValue(c.value, juce::dontSendNotification);
        NumericReadout readout(slider, false);
        // Confirms the default formatting produces the text the case is named for, before any
        // pixels are judged.
        ASSERT_EQ(readout.displayText(), juce::String(c.text));
        cell.addAndMakeVisible(readout);
        // The readout covers rows 9 to 21, while the 20 px cell shows only rows 0 to 19.
        readout.setBounds(0, 9, 70, 13); // two rows past the cell's bottom edge
        auto image = qw::test::blankImage(70, 20, juce::Colours::white);
        {
            juce::Graphics g(image);
            cell.paintEntireComponent(g, false);
        }
        // Rows 17 to 19 are the last ones that show; a run of 4 or more there means the bottom
        // segments were drawn inside the visible part.
        EXPECT_GE(longestInkRun(image, 17, 19), 4) << c.text;
        slider.setLookAndFeel(nullptr);
    }
}

// The seven-segment face has digits, ".", ":", "-" and the space, but no "+"
// and no ",": a readout text with either is drawn in the sans face, so the
// sign or the separator shows instead of the face's empty missing glyph.
TEST(NumericReadout, ASignOrCommaTheSevenSegmentFaceLacksIsDrawnInTheSansFace)
{
    qw::test::SharedTokensGuard guard;
    Theme theme;
    qw::test::installBuiltinTheme(theme);
    // Paints either the whole readout component or the given text centred in the given font and
    // ink, on the same 60 × 14 white image, so the results compare pixel for pixel.
    const auto paintText = [](const juce::String& text, const juce::Font* font, juce::Component* readout,
                              juce::Colour ink) {
        auto image = qw::test::blankImage(60, 14, juce::Colours::white);
        juce::Graphics g(image);
        if (readout != nullptr)
        {
            readout->paintEntireComponent(g, false);
            return image;
        }
        g.setColour(ink);
        g.setFont(*font);
        g.drawFittedText(text, image.getBounds(), juce::Justification::centred, 1);
        return image;
    };
    const auto differing = [](const juce::Image& a, const juce::Image& b) {
        int n = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                n += a.getPixelAt(x, y) != b.getPixelAt(x, y);
        return n;
    };
    // 0.98 of the 14 px height gives 13.72 px, the text height the shown readout must match
    // exactly.
    const float h = 0.98f * 14.0f;
    const auto sans = Theme::sansOptions(h);
    const auto segments = juce::Font(Theme::typefaceFor("dseg7")).withHeight(h);
    for (const char* text : { "+12", "1,5" })
    {
        juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        slider.setLookAndFeel(&theme);
        slider.textFromValueFunction = [text](double) { return juce::String(text); };
        slider.getProperties().set(property::unit, "");
        NumericReadout readout(slider, false);
        readout.setBounds(0, 0, 60, 14);
        ASSERT_EQ(readout.displayText(), juce::String(text));
        // The readout's ink colour, taken from the tokens for the slider's style, so the reference
        // drawings use the same colour.
        const auto ink = theme.stateTokens(theme.styleForWidget(slider), false, false, true).colours.at("readoutInk");
        const auto shown = paintText({}, nullptr, &readout, ink);
        const auto inSans = paintText(text, &sans, nullptr, ink);
        const auto inSegments = paintText(text, &segments, nullptr, ink);
        // Identical to the sans drawing and clearly unlike the segment drawing: more than 20
        // differing pixels rules out antialiasing noise.
        EXPECT_EQ(differing(shown, inSans), 0) << text;
        EXPECT_GT(differing(shown, inSegments), 20) << text;
        slider.setLookAndFeel(nullptr);
    }
}

// The glyph searched for in the variation prefix; its bounds are the only columns allowed to
// differ from the sans drawing.
const juce::String divide = juce::String::fromUTF8("\xc3\xb7");

// Only the sign moves: every other glyph, and the place of each, is the
// sans face's own, so the readout's text keeps its layout.
TEST(NumericReadout, AVariationReadoutDrawsAllButItsDivideSignAsTheSansFace)
{
    qw::test::SharedTokensGuard guard;
    Theme theme;
    qw::test::installBuiltinTheme(theme);
    juce::Slider slider(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setLookAndFeel(&theme);
    slider.getProperties().set(property::unit, "x");
    slider.textFromValueFunction = [](double) { return juce::String("1.00 x"); };
    NumericReadout readout(slider, true);
    readout.setBounds(0, 0, 55, 11);
    const auto text = readout.displayText();
    ASSERT_EQ(text, juce::String::fromUTF8("\xc3\x97/\xc3\xb7 1.00"));

    auto shown = qw::test::blankImage(55, 11, juce::Colours::white);
    {
        juce::Graphics g(shown);
        readout.paintEntireComponent(g, false);
    }
    // 0.98 × 11 gives 10.78 px, so the reference uses the same font height as the readout text.
    const auto font = Theme::sansOptions(0.98f * 11.0f);
    auto inFace = qw::test::blankImage(55, 11, juce::Colours::white);
    {
        juce::Graphics g(inFace);
        g.setColour(theme.stateTokens(theme.styleForWidget(slider), false, false, true).colours.at("readoutInk"));
        g.setFont(font);
        g.drawFittedText(text, inFace.getBounds(), juce::Justification::centred, 1);
    }
    // Laid out with the same font, box and justification as the reference drawing, so each glyph
    // sits where drawFittedText put it; indexOf supplies the glyph index for the sign.
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText(font, text, 0.0f, 0.0f, 55.0f, 11.0f, juce::Justification::centred, 1);
    const auto sign = glyphs.getGlyph(text.indexOf(divide)).getBounds();
    int insideTheSign = 0, outside = 0;
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 55; ++x)
            if (shown.getPixelAt(x, y) != inFace.getPixelAt(x, y))
                ++((float) x + 1.0f > sign.getX() && (float) x < sign.getRight() ? insideTheSign : outside);
    EXPECT_EQ(outside, 0);
    EXPECT_GT(insideTheSign, 0);
    slider.setLookAndFeel(nullptr);
}

} // namespace
