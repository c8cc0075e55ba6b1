/*
 * Free functions turn a StageGeometry and a StageState into a note name, a string's x at a given
 * height and the bow point. StringsStage keeps the last state polled from its source and repaints
 * only when refresh sees a visible change. Its paint scales picture units to fit the component,
 * then draws the string, the marker, the β scale and the info panel. The label methods read that
 * same kept state, so the text always matches the bow point drawn beside it.
 */
#include "plugin/ui/StringsStage.h"

#include "plugin/ui/Theme.h"

#include <algorithm>
#include <cmath>

namespace qw::ui::strings {

juce::String noteName(int note)
{
    static char const* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // The double modulo keeps negative notes in 0..11, and note/12 - 1 gives the octave: 60 gives
    // index 0 and octave 4, so "C4"; -1 gives index 11 and octave 0 - 1 = -1.
    int const pitch = ((note % 12) + 12) % 12;
    return juce::String(names[pitch]) + juce::String(note / 12 - 1);
}

float stringXAt(StageGeometry const& geometry, int string, float y)
{
    // Out-of-range indices are clamped to 0..3 so the arrays are never read outside. The x is
    // linear interpolation between the string's two reference points, continued past them for
    // heights outside referenceY1..referenceY2.
    auto const i = (size_t) juce::jlimit(0, 3, string);
    return (y - geometry.referenceY1) / (geometry.referenceY2 - geometry.referenceY1)
             * (geometry.stringX2[i] - geometry.stringX1[i])
         + geometry.stringX1[i];
}

BowPoint bowPointFor(StageGeometry const& geometry, StageState const& state)
{
    // With no string played, x is taken from string 1; indices above 3 use string 3.
    int const string = state.stringIndex < 0 ? 1 : std::min(state.stringIndex, 3);
    int const semitones = state.note - state.openNote;
    // The stopped length halves per octave: 12 semitones above the open note gives 2^-1 = 0.5, and
    // 7 gives about 0.667. A note below the open note, or no string, keeps the full length.
    float const stopped = state.stringIndex >= 0 && semitones >= 0 ? std::pow(2.0f, -(float) semitones / 12.0f) : 1.0f;
    float const fullLength = geometry.unitsPerMm * geometry.stringLengthMm;
    BowPoint bow;
    // For example, unitsPerMm 2, stringLengthMm 330 and β 0.1 on an open string give 0.1 × 660 =
    // 66 units from the bridge. A negative β counts as 0.
    bow.distance = stopped * fullLength * std::max(state.beta, 0.0f);
    float const rawY = geometry.bridgeY - bow.distance;
    // y shrinks upward from the bridge. A point above bowLimitY is drawn at the limit and flagged,
    // while distance keeps the unclamped value so the label still reports the true millimetres.
    bow.heldAtLimit = rawY < geometry.bowLimitY;
    float const y = std::max(rawY, geometry.bowLimitY);
    bow.point = { stringXAt(geometry, string, y), y };
    return bow;
}

StringsStage::StringsStage(StageSource& stageSource, juce::Image background, StageGeometry stageGeometry,
                           StageState initial, juce::Font stageFont)
    : source(&stageSource),
      backgroundImage(std::move(background)),
      geometry(stageGeometry),
      state(initial),
      font(std::move(stageFont))
{
    // The stage only displays, so clicks fall through to whatever lies beneath it.
    setInterceptsMouseClicks(false, false);
    // Not opaque: the rounded clip and the letterbox around the fitted picture leave areas
    // unpainted.
    setOpaque(false);
}

StringsStage::~StringsStage() = default;

void StringsStage::refresh()
{
    if (source == nullptr)
        return;
    auto const s = source->stageState();
    // Integer fields are compared exactly and β within 0.0005. Changes smaller than that barely
    // move the three-decimal label, so they cause no repaint.
    if (s.stringIndex != state.stringIndex || s.note != state.note || s.openNote != state.openNote
        || s.markerMode != state.markerMode || std::abs(s.beta - state.beta) >= 0.0005f)
    {
        state = s;
        repaint();
    }
}

juce::Font StringsStage::labelFontAt(float height) const
{
    // typefaceFor returns null until the family is registered, which selects the stage font.
    if (auto face = Theme::typefaceFor(symbolFamily))
        return juce::Font(face).withHeight(height);
    return font.withHeight(height);
}

juce::String StringsStage::betaLabel() const
{
    auto const bow = bowPointFor(geometry, state);
    // The millimetre part converts units back: 66 units at unitsPerMm 2 reads 33 mm. The trailing
    // mark appears only when the point was held at the limit.
    auto text = juce::String::fromUTF8("\xce\xb2 ") + juce::String(state.beta, 3);
    if (geometry.showMillimetres)
        text << juce::String::fromUTF8("  \xc2\xb7  ") << juce::String(juce::roundToInt(bow.distance / geometry.unitsPerMm))
             << " mm";
    if (bow.heldAtLimit)
        text << juce::String::fromUTF8("  \xe2\x86\x91");
    return text;
}

juce::String StringsStage::regionName() const
{
    // A β of exactly 0.045 or 0.14 falls in neither strict test, so it reads ordinario.
    if (state.beta < 0.045f)
        return "sul ponticello";
    if (state.beta > 0.14f)
        return "sul tasto";
    return "ordinario";
}

juce::String StringsStage::stringLine() const
{
    // With no string played, only the placeholder mark is shown, without a note.
    if (state.stringIndex < 0)
        return juce::String::fromUTF8("\xe2\x80\x94");
    // Without a source every name is null, and a null name becomes empty text, so the separator
    // and note still appear.
    auto const names = source != nullptr ? source->stringNames() : std::array<const char*, 4> {};
    char const* name = names[(size_t) std::min(state.stringIndex, 3)];
    auto text = juce::String::fromUTF8(name != nullptr ? name : "") + juce::String::fromUTF8(" \xc2\xb7 ");
    if (state.note >= 0)
        text << noteName(state.note);
    return text;
}

void StringsStage::paint(juce::Graphics& g)
{
    // A picture without extent has no scale: nothing to draw.
    if (! (geometry.width > 0.0f && geometry.height > 0.0f))
        return;
    auto const bounds = getLocalBounds().toFloat();
    // k is the uniform scale that fits the whole picture: a 400×600 picture in a 200×600 component
    // gives min(0.5, 1) = 0.5, a 200×300 stage centred in the bounds. A zero-sized component gives
    // k = 0 and draws nothing.
    float const k = std::min(bounds.getWidth() / geometry.width, bounds.getHeight() / geometry.height);
    if (! (k > 0.0f) || ! std::isfinite(k))
        return;
    auto const stage = juce::Rectangle<float>(geometry.width * k, geometry.height * k).withCentre(bounds.getCentre());

    // Restores clip and transform on return, so later painting in the same Graphics is unaffected.
    juce::Graphics::ScopedSaveState saved(g);
    juce::Path clip;
    clip.addRoundedRectangle(stage, 4.0f);
    g.reduceClipRegion(clip);

    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    if (backgroundImage.isValid())
        g.drawImage(backgroundImage, stage, juce::RectanglePlacement::stretchToFit);
    else
        g.fillAll(juce::Colours::white);
    // From here on, drawing is in picture units: point (x, y) lands at (stage.x + kx, stage.y +
    // ky).
    g.addTransform(juce::AffineTransform::scale(k).translated(stage.getX(), stage.getY()));

    auto const bow = bowPointFor(geometry, state);
    auto const P = bow.point;
    juce::Colour const line(lineColour), ink(inkColour);

    if (state.stringIndex >= 0)
    {
        juce::Path path;
        // Thirteen points run from the bridge (j = 0) up to y = 0 along the played string. The
        // path is stroked twice: a wide translucent halo, then a thin ink line.
        for (int j = 0; j <= 12; ++j)
        {
            float const y = geometry.bridgeY * (1.0f - (float) j / 12.0f);
            juce::Point<float> const p(stringXAt(geometry, state.stringIndex, y), y);
            if (j == 0)
                path.startNewSubPath(p);
            else
                path.lineTo(p);
        }
        g.setColour(line.withAlpha(0.34f));
        g.strokePath(path, juce::PathStrokeType(9.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.setColour(ink);
        g.strokePath(path, juce::PathStrokeType(1.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    if (state.markerMode == 1)
    {
        g.setColour(line);
        g.drawEllipse(juce::Rectangle<float>(22.0f, 22.0f).withCentre(P), 2.6f);
    }
    else
    {
        // Mode 2 draws a thin dark band and any other non-1 mode a wide faint one. The band spans
        // the picture 16 units in from each side.
        float const h = state.markerMode == 2 ? 5.0f : 17.0f;
        float const x0 = 16.0f, x1 = geometry.width - 16.0f;
        g.setColour(ink.withAlpha(state.markerMode == 2 ? 0.78f : 0.2f));
        g.fillRoundedRectangle(x0, P.y - h / 2.0f, std::max(0.0f, x1 - x0), h, h / 2.0f);
        g.setColour(line);
        g.drawLine(x0, P.y, x1, P.y, 2.0f);
        if (state.stringIndex >= 0)
            g.fillEllipse(juce::Rectangle<float>(13.0f, 13.0f).withCentre(P));
    }

    g.setColour(line);
    // The β scale: a vertical line from the bow's height down to the bridge, with a tick at each
    // end.
    g.drawLine(geometry.scaleX, P.y, geometry.scaleX, geometry.bridgeY, 1.6f);
    g.drawLine(geometry.scaleX - 6.0f, P.y, geometry.scaleX + 6.0f, P.y, 1.6f);
    g.drawLine(geometry.scaleX - 6.0f, geometry.bridgeY, geometry.scaleX + 6.0f, geometry.bridgeY, 1.6f);

    // small is 9.5 screen pixels expressed in picture units, so text never drops below that on
    // screen. At k = 0.5, small = 19 and fs = 19.
    float const small = 9.5f / k;
    float const fs = std::max(15.0f, small);
    auto const label = betaLabel();
    auto const labelFont = labelFontAt(fs);
    float const lx = geometry.scaleX + 12.0f;
    // The label is centred between the bow height and the bridge, on a white box 8 units wider
    // than the text on each side.
    float const ly = (P.y + geometry.bridgeY) / 2.0f - 0.7f * fs;
    g.setColour(juce::Colours::white.withAlpha(0.84f));
    g.fillRoundedRectangle(lx - 8.0f, ly - 2.0f, std::max(0.0f, labelFont.getStringWidthFloat(label) + 16.0f), 1.4f * fs + 4.0f,
                           6.0f);
    g.setColour(juce::Colour(warmInk));
    g.setFont(labelFont);
    g.drawText(label, juce::Rectangle<float>(lx, ly, 330.0f, 1.4f * fs), juce::Justification::centredLeft, false);

    // The info panel grows only once small exceeds 19, that is for k below 0.5: k = 0.25 gives
    // small 38 and grow 2.
    float const grow = std::max(1.0f, small / 19.0f);
    g.setColour(juce::Colours::white.withAlpha(0.84f));
    g.fillRoundedRectangle(22.0f, 20.0f, 148.0f * grow, 58.0f * grow, 8.0f);
    g.setColour(ink);
    g.setFont(font.withHeight(std::max(19.0f, small)));
    g.drawText(stringLine(), juce::Rectangle<float>(36.0f, 20.0f + 8.0f * grow, 130.0f * grow, 24.0f * grow),
               juce::Justification::centredLeft, false);
    g.setColour(juce::Colour(quietInk));
    g.setFont(font.withHeight(std::max(12.0f, small)));
    g.drawText(regionName(), juce::Rectangle<float>(36.0f, 20.0f + 34.0f * grow, 130.0f * grow, 16.0f * grow),
               juce::Justification::centredLeft, false);
}

}
