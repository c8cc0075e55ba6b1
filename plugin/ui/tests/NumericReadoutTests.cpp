#include "support/EditorFixture.h"
#include "support/ThemeFixture.h"
#include "tests/support/InkBlobs.h"

#include "plugin/ui/ComponentProperties.h"
#include "plugin/ui/NumericReadout.h"
#include "plugin/ui/PairedKnob.h"
#include "plugin/ui/Theme.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using namespace qw::ui;

const juce::String micro = juce::String::fromUTF8("\xc2\xb5");

// A slider on the Theme whose text box is a readout, with texts chosen per test.
struct ReadoutSlider
{
    ReadoutSlider()
    {
        slider.setRange(-10000.0, 10000.0);
        slider.setName("Grain length");
        slider.setLookAndFeel(&theme);
        slider.setSize(80, 100);
        slider.valueFromTextFunction = [this](const juce::String& text) {
            received.add(text);
            return text.getDoubleValue();
        };
        for (auto* child : slider.getChildren())
            if (auto* r = dynamic_cast<NumericReadout*>(child))
                readout = r;
    }

    ~ReadoutSlider() { slider.setLookAndFeel(nullptr); }

    juce::String open()
    {
        readout->showEditor();
        return readout->getCurrentTextEditor() != nullptr ? readout->getCurrentTextEditor()->getText() : "<no editor>";
    }

    void type(const juce::String& text, bool commit = true)
    {
        auto* editor = readout->getCurrentTextEditor();
        ASSERT_NE(editor, nullptr);
        editor->setText(text, false);
        readout->hideEditor(! commit);
    }

    Theme theme;
    juce::Slider slider { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
    NumericReadout* readout = nullptr;
    juce::StringArray received;
};

TEST(NumericReadout, NameUnitAndPrefix)
{
    juce::Slider slider;
    slider.setName("Spread");
    NumericReadout plain(slider, false);
    EXPECT_EQ(plain.getName(), "Spread value");
    EXPECT_TRUE(plain.prefix().isEmpty());

    slider.setTextValueSuffix(" ms ");
    EXPECT_EQ(plain.unit(), "ms");
    slider.setTextValueSuffix({});
    slider.getProperties().set(property::unit, "x");
    EXPECT_EQ(plain.unit(), "x");

    NumericReadout spread(slider, true);
    slider.textFromValueFunction = [](double) { return juce::String("2.00x"); };
    EXPECT_EQ(spread.prefix(), juce::String::fromUTF8("\xc3\x97/\xc3\xb7"));
    EXPECT_EQ(spread.displayText(), juce::String::fromUTF8("\xc3\x97/\xc3\xb7 2.00"));
    slider.getProperties().set(property::unit, juce::String::fromUTF8("\xc3\x97"));
    slider.textFromValueFunction = [](double) { return juce::String::fromUTF8("1.50 \xc3\x97"); };
    EXPECT_EQ(spread.displayText(), juce::String::fromUTF8("\xc3\x97/\xc3\xb7 1.50"));

    slider.getProperties().set(property::unit, "%");
    slider.setRange(0.0, 1.0);
    slider.textFromValueFunction = nullptr;
    slider.setValue(0.5, juce::dontSendNotification);
    EXPECT_EQ(spread.displayText(), juce::String::fromUTF8("\xc2\xb1 50.0 %"));
    EXPECT_EQ(plain.displayText(), "50.0 %");
    plain.refresh();
    EXPECT_EQ(plain.getText(), "50.0 %");
}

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
        const auto shown = c.shown;
        s.slider.textFromValueFunction = [shown](double) { return shown; };
        if (*c.unit)
            s.slider.getProperties().set(property::unit, c.unit);
        EXPECT_EQ(s.open(), juce::String(c.expected)) << c.name;
        EXPECT_EQ(s.readout->startText(), juce::String(c.expected)) << c.name;
        s.readout->hideEditor(true);
    }
}

TEST(NumericReadout, CommitReadsTheWholeTextAsADecimal)
{
    struct Case { const char* typed; bool applied; const char* handed; };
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
        s.slider.textFromValueFunction = [](double v) { return juce::String(v) + " ms"; };
        s.slider.setValue(250.0, juce::dontSendNotification);
        s.open();
        s.type(c.typed);
        if (c.applied)
        {
            ASSERT_FALSE(s.received.isEmpty()) << c.typed;
            for (const auto& handed : s.received)
                EXPECT_EQ(handed, c.handed) << c.typed;
            EXPECT_NE(s.slider.getValue(), 250.0) << c.typed;
        }
        else
        {
            EXPECT_TRUE(s.received.isEmpty()) << c.typed;
            EXPECT_EQ(s.slider.getValue(), 250.0) << c.typed;
        }
        EXPECT_EQ(s.readout->getText(), s.readout->displayText()) << c.typed;
    }
}

TEST(NumericReadout, FieldSetUp)
{
    ReadoutSlider s;
    s.slider.getProperties().set(property::unit, "ms");
    s.open();
    auto* editor = s.readout->getCurrentTextEditor();
    ASSERT_NE(editor, nullptr);
    editor->setText({}, false);
    editor->insertTextAtCaret("1a2.5e-3 x+");
    EXPECT_EQ(editor->getText(), "12.5e-3+");
    EXPECT_EQ(editor->getDescription(), "Grain length (ms)");
    EXPECT_EQ(editor->findColour(juce::TextEditor::focusedOutlineColourId).getARGB(), 0xFF0E9BD6u);
    // The field lies between the prefix and unit strips inside the 25 px band.
    EXPECT_EQ(s.readout->getHeight(), 25);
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
    ASSERT_TRUE((bool) readout.getProperties()[property::drawnKnobReadout]);
    // The default tokens have knobReadout off: nothing to click.
    EXPECT_FALSE(readout.hitTest(5, 5));
    s.theme.baseTokens.knobReadout = true;
    EXPECT_TRUE(readout.hitTest(5, 5));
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
    auto paint = [&] {
        auto image = qw::test::blankImage(60, 16);
        juce::Graphics g(image);
        readout.paint(g);
        return image;
    };
    auto ink = [](const juce::Image& image) {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt(x, y).getAlpha() > 0)
                    return true;
        return false;
    };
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
        ASSERT_EQ(readout.displayText(), juce::String(c.text));
        cell.addAndMakeVisible(readout);
        readout.setBounds(0, 9, 70, 13); // two rows past the cell's bottom edge
        auto image = qw::test::blankImage(70, 20, juce::Colours::white);
        {
            juce::Graphics g(image);
            cell.paintEntireComponent(g, false);
        }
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
        const auto ink = theme.stateTokens(theme.styleForWidget(slider), false, false, true).colours.at("readoutInk");
        const auto shown = paintText({}, nullptr, &readout, ink);
        const auto inSans = paintText(text, &sans, nullptr, ink);
        const auto inSegments = paintText(text, &segments, nullptr, ink);
        EXPECT_EQ(differing(shown, inSans), 0) << text;
        EXPECT_GT(differing(shown, inSegments), 20) << text;
        slider.setLookAndFeel(nullptr);
    }
}

const juce::String divide = juce::String::fromUTF8("\xc3\xb7");

// Every variation readout of the editor that draws "×/÷" itself.
std::vector<NumericReadout*> timesOrDivideReadouts(juce::Component& root)
{
    std::vector<NumericReadout*> found;
    std::function<void(juce::Component&)> walk = [&](juce::Component& c) {
        if (&c != &root && ! c.isVisible())
            return;
        if (auto* r = dynamic_cast<NumericReadout*>(&c))
            if (r->prefix().contains(divide) && ! (bool) r->getProperties()[property::drawnKnobReadout])
                found.push_back(r);
        for (auto* child : c.getChildren())
            walk(*child);
    };
    walk(root);
    return found;
}

// The ink of each pixel row through the middle of the "÷": for every row the
// largest difference from the readout's background over the columns of the
// sign's dots, as a share of the darkest such pixel.
std::vector<float> divideColumnInk(const juce::Image& image, juce::Rectangle<int> columns, juce::Colour background)
{
    std::vector<float> rows;
    float darkest = 0.0f;
    for (int y = columns.getY(); y < columns.getBottom(); ++y)
    {
        float ink = 0.0f;
        for (int x = columns.getX(); x < columns.getRight(); ++x)
        {
            const auto p = image.getPixelAt(x, y);
            ink = std::max({ ink, std::abs(p.getFloatRed() - background.getFloatRed()),
                             std::abs(p.getFloatGreen() - background.getFloatGreen()),
                             std::abs(p.getFloatBlue() - background.getFloatBlue()) });
        }
        rows.push_back(ink);
        darkest = std::max(darkest, ink);
    }
    for (auto& ink : rows)
        ink = darkest > 0.0f ? ink / darkest : 0.0f;
    return rows;
}

// Runs of rows holding ink, each parted from the next by a row of low ink.
int inkBlobs(const std::vector<float>& rows)
{
    int blobs = 0;
    bool inBlob = false;
    for (float ink : rows)
    {
        if (ink >= 0.4f && ! inBlob)
        {
            ++blobs;
            inBlob = true;
        }
        else if (ink <= 0.2f)
            inBlob = false;
    }
    return blobs;
}

juce::String profileText(const std::vector<float>& rows)
{
    juce::String text;
    for (float ink : rows)
        text << juce::String(ink, 2) << " ";
    return text;
}

class EditorReadouts : public qw::test::EditorFixture
{
protected:
    // Runs the check with the editor drawn the way a host that scales its
    // content draws it, as a child with a scale transform, at every scale
    // from 100 % to 300 % in steps of 5 %: the steps hosts offer and the
    // fractional positions between them.
    void atEveryHostScale(const std::function<void(juce::Component& host, int percent)>& check)
    {
        for (int percent = 100; percent <= 300; percent += 5)
        {
            const float scale = (float) percent / 100.0f;
            juce::Component host;
            host.addAndMakeVisible(*editor);
            editor->setScaleFactor(scale);
            host.setSize((int) std::ceil((float) editor->getWidth() * scale),
                         (int) std::ceil((float) editor->getHeight() * scale));
            check(host, percent);
            host.removeChildComponent(editor.get());
            editor->setScaleFactor(1.0f);
        }
    }

    // The host painted on white, only around an area of it.
    static juce::Image paintedAround(juce::Component& host, juce::Rectangle<int> area)
    {
        auto image = qw::test::blankImage(host.getWidth(), host.getHeight(), juce::Colours::white);
        juce::Graphics g(image);
        g.reduceClipRegion(area.expanded(2));
        host.paintEntireComponent(g, false);
        return image;
    }
};

// At the readouts' size the sign's gaps are thinner than a pixel: unless the
// dots and the bar sit on rows of their own, they blur into one "+".
TEST_F(EditorReadouts, TheDivideSignsDotsAndBarAreThreeSeparateBlobsAtEveryScale)
{
    const auto readouts = timesOrDivideReadouts(*editor);
    ASSERT_EQ(readouts.size(), 2u); // Length and Q
    atEveryHostScale([&](juce::Component& host, int percent) {
        for (auto* readout : readouts)
        {
            const auto text = readout->displayText();
            const int at = text.indexOf(divide);
            ASSERT_GE(at, 0);
            // Where the text puts the sign, in the readout's own pixels: the
            // middle two fifths of its box hold the dots.
            const float h = 0.98f * (float) readout->getHeight();
            juce::GlyphArrangement glyphs;
            glyphs.addFittedText(Theme::sansOptions(h), text, 0.0f, 0.0f, (float) readout->getWidth(),
                                 (float) readout->getHeight(), juce::Justification::centred, 1);
            const auto box = glyphs.getGlyph(at).getBounds();
            const juce::Rectangle<float> middle(box.getCentreX() - 0.2f * box.getWidth(), 0.0f, 0.4f * box.getWidth(),
                                                (float) readout->getHeight());
            const auto area = host.getLocalArea(readout, readout->getLocalBounds().toFloat());
            const auto columns = host.getLocalArea(readout, middle).getSmallestIntegerContainer();

            const auto image = paintedAround(host, area.getSmallestIntegerContainer());
            // The readout's own corner holds no text: the background.
            const auto background = image.getPixelAt((int) std::ceil(area.getX()) + 1, (int) std::ceil(area.getY()));
            const auto rows = divideColumnInk(image, columns, background);
            EXPECT_EQ(inkBlobs(rows), 3) << readout->getName() << " at " << percent << " %: " << profileText(rows);
            // The whole sign lies inside the readout: no ink on its first and last rows.
            EXPECT_LE(std::max(rows.front(), rows.back()), 0.2f) << readout->getName() << " at " << percent << " %";
        }
    });
}

// The seven-segment face draws its point into the gap between two digits,
// a pixel or two wide at the readouts' size: the point blurred into the
// digits beside it and "0.0236" read "00236". At every scale a host may
// draw the editor at, the point is a blob of its own, at least two pixels
// square, standing on the baseline clear of both digits.
TEST_F(EditorReadouts, TheSevenSegmentPointIsASolidBlobOfItsOwnBetweenItsDigitsAtEveryScale)
{
    setPlain("aloft.filter.q.val", 0.0236f);
    tick();
    auto* knob = cell("aloft.filter.q.val").knob.get();
    ASSERT_NE(knob, nullptr);
    auto* q = &knob->valueReadout;
    q->refresh();
    ASSERT_EQ(q->displayText(), "0.0236");
    atEveryHostScale([&](juce::Component& host, int percent) {
        const auto area = host.getLocalArea(q, q->getLocalBounds().toFloat()).getSmallestIntegerContainer();
        const auto image = paintedAround(host, area);
        const auto background = image.getPixelAt(area.getX() + 1, area.getY() + 1);
        const auto blobs = qw::test::ink::blobsOf(image, area, background);
        EXPECT_EQ(qw::test::ink::whyNotAPointAfterTheFirstDigit(blobs), "") << "at " << percent << " %";
    });
}

// The open field leaves its prefix and unit the room they take in the
// field's font: measured in the font of the readout's size before it, the
// strips were a few pixels wide and showed "×" alone and no unit.
TEST_F(EditorReadouts, AnOpenFieldLeavesItsPrefixAndUnitTheRoomTheyTake)
{
    for (auto* readout : timesOrDivideReadouts(*editor))
    {
        readout->showEditor();
        auto* field = readout->getCurrentTextEditor();
        ASSERT_NE(field, nullptr) << readout->getName();
        const auto font = field->getFont();
        EXPECT_GE((float) (field->getX() - 2), font.getStringWidthFloat(readout->prefix())) << readout->getName();
        EXPECT_GE((float) (readout->getWidth() - 2 - field->getRight()), font.getStringWidthFloat(readout->unit()))
            << readout->getName();
        readout->hideEditor(true);
    }
}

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
    const auto font = Theme::sansOptions(0.98f * 11.0f);
    auto inFace = qw::test::blankImage(55, 11, juce::Colours::white);
    {
        juce::Graphics g(inFace);
        g.setColour(theme.stateTokens(theme.styleForWidget(slider), false, false, true).colours.at("readoutInk"));
        g.setFont(font);
        g.drawFittedText(text, inFace.getBounds(), juce::Justification::centred, 1);
    }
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
