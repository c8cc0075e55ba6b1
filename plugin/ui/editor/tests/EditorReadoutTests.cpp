// The variation and value readouts inside the editor, drawn the way a host
// that scales its content draws them: the divide sign, the seven-segment
// point and the open field's prefix and unit at every scale.
#include "support/EditorFixture.h"

#include "plugin/ui/ComponentProperties.h"
#include "plugin/ui/NumericReadout.h"
#include "plugin/ui/PairedKnob.h"
#include "plugin/ui/Theme.h"
#include "plugin/ui/tests/support/ThemeFixture.h"
#include "tests/support/InkBlobs.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using namespace qw::ui;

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

} // namespace
