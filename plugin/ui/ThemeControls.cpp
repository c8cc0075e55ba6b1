/*
 * Draws the editor's buttons, linear sliders, combo boxes, alert boxes and tiled gallery panels
 * from theme tokens, and places slider text boxes. Widgets get their colours from their node or
 * style token set, passed through stateTokens for hover, press and disabled; drawing scalars fall
 * back to the default token set. The configure functions mark buttons with component properties
 * that drawButtonBackground and drawButtonText read back, so a button only takes the dialog or
 * header-icon look once it has been configured. Button text too wide for one line is shrunk or
 * split over two lines here instead of being squeezed by the framework.
 */
#include "plugin/ui/Theme.h"

#include "plugin/ui/ComponentProperties.h"
#include "plugin/ui/NumericReadout.h"
#include "plugin/ui/ThemeInternal.h"

#include <cmath>

namespace qw::ui
{
namespace
{

using qw::spec::KnobStyle;
using qw::spec::ThemeTokens;

// A token the drawing needs: the token set's value, else the default set's.
float requiredScalar(const ThemeTokens& tokens, const juce::String& name)
{
    // The token set's own value wins. Otherwise the default set's value is used, and 0 when
    // neither set has the token, so a theme that leaves out a drawing scalar still draws.
    if (auto v = scalarIn(tokens, name))
        return *v;
    return scalarIn(defaultTokenSet(), name).value_or(0.0f);
}

juce::uint8 scaledByte(juce::uint8 value, double factor)
{
    return (juce::uint8) (int) ((double) value * factor);
}

// Only these four styles count as knobs. Linear, bar and the two- and three-value styles keep the
// framework's layout in getSliderLayout.
bool isRotary(juce::Slider::SliderStyle style)
{
    return style == juce::Slider::Rotary || style == juce::Slider::RotaryHorizontalDrag
           || style == juce::Slider::RotaryVerticalDrag || style == juce::Slider::RotaryHorizontalVerticalDrag;
}

// Linearises an sRGB channel as WCAG 2 relative luminance defines it. Byte 255 gives 1.0; byte 10
// gives 0.0392, which is below 0.04045, so it is divided by 12.92 to give 0.00304.
double channelLuminance(juce::uint8 byte)
{
    const double c = byte / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Weighted sum of the linear channels with alpha ignored. White gives 1.0 and black gives 0.
double relativeLuminance(juce::Colour c)
{
    return 0.2126 * channelLuminance(c.getRed()) + 0.7152 * channelLuminance(c.getGreen())
           + 0.0722 * channelLuminance(c.getBlue());
}

// The off and on colours are set alike, so a toggled button keeps the same white face and black
// text.
void setWhiteButtonColours(juce::Button& button)
{
    button.setColour(juce::TextButton::buttonColourId, juce::Colours::white);
    button.setColour(juce::TextButton::buttonOnColourId, juce::Colours::white);
    button.setColour(juce::TextButton::textColourOffId, juce::Colours::black);
    button.setColour(juce::TextButton::textColourOnId, juce::Colours::black);
}

} // namespace

namespace
{
// The one listener shared by every destructive dialog button, made on first use by instance().
DestructiveReturn* sharedDestructiveReturn = nullptr;
}

// Every destructive button gets this same pointer, which lets configureDialogAction remove it and
// add it again without keeping any per-button state.
DestructiveReturn& DestructiveReturn::instance()
{
    if (sharedDestructiveReturn == nullptr)
        sharedDestructiveReturn = new DestructiveReturn();
    return *sharedDestructiveReturn;
}

// Clears the shared pointer only when this object is the shared instance, so a later instance()
// call makes a new listener instead of returning a destroyed one.
DestructiveReturn::~DestructiveReturn()
{
    if (sharedDestructiveReturn == this)
        sharedDestructiveReturn = nullptr;
}

// Returning true consumes the key press before the button sees it. Only key code 13 is swallowed;
// every other key returns false and passes on.
bool DestructiveReturn::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    return key.getKeyCode() == 13;
}

void Theme::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&, bool highlighted, bool down)
{
    // The face is inset 0.7 px on each side, and its width and height are clamped at 0, so a 1 px
    // wide button gives a zero-width face rather than a negative one.
    const auto local = button.getLocalBounds().toFloat();
    auto face = juce::Rectangle<float>(local.getX() + 0.7f, local.getY() + 0.7f, std::max(0.0f, local.getWidth() - 1.4f),
                                       std::max(0.0f, local.getHeight() - 1.4f));
    if (down)
        face = face.translated(0.0f, 1.0f);
    const auto& tokens = styleForWidget(button);
    // Token lengths are scaled by 0.7 throughout this file: a frame.radius of 6 draws a 4.2 px
    // corner.
    const float radius = 0.7f * requiredScalar(tokens, "frame.radius");

    // A button configured as primary or destructive (non-zero property) draws a flat face in its
    // own colour and skips both the bitmap and the token fill. A plain or unconfigured button
    // falls through to those.
    if ((int) button.getProperties()[property::dialogAction] != 0)
    {
        auto c = button.findColour(juce::TextButton::buttonColourId);
        // Pressed is darker than hover. A red channel of 200 becomes 173 when pressed (200 ×
        // 0.869565 = 173.9) and 188 on hover.
        const double factor = down ? 0.869565248 : highlighted ? 0.94339627 : 1.0;
        c = juce::Colour(scaledByte(c.getRed(), factor), scaledByte(c.getGreen(), factor), scaledByte(c.getBlue(), factor),
                         c.getAlpha());
        if (! button.isEnabled())
            c = c.withMultipliedAlpha(0.35f);
        g.setColour(c);
        g.fillRoundedRectangle(face, radius);
        // The focus ring is drawn 2 px inside the face in the text colour, so it keeps the same
        // contrast as the label.
        if (button.hasKeyboardFocus(false))
        {
            g.setColour(button.findColour(juce::TextButton::textColourOffId));
            g.drawRoundedRectangle(face.getX() + 2.0f, face.getY() + 2.0f, std::max(0.0f, face.getWidth() - 4.0f),
                                   std::max(0.0f, face.getHeight() - 4.0f), radius, 1.0f);
        }
        return;
    }

    // A base bitmap, when one is installed, replaces the token fill. The dimmer opacity marks
    // hover and press; there is no latch glow on this path.
    if (buttonBaseImage.isValid())
    {
        juce::Graphics::ScopedSaveState saved(g);
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        g.setOpacity(down ? 0.82f : highlighted ? 0.93f : 1.0f);
        const int w = buttonBaseImage.getWidth(), h = buttonBaseImage.getHeight();
        // Crops the bitmap before stretching it over the face. A 100 × 100 image gives a source of
        // x 18, y 8, width 64, height 70.
        const int sx = juce::roundToInt(0.18 * w), sy = juce::roundToInt(0.08 * h);
        const int sw = juce::roundToInt(0.82 * w) - sx, sh = juce::roundToInt(0.78 * h) - sy;
        const auto dest = face.toNearestInt();
        g.drawImage(buttonBaseImage, dest.getX(), dest.getY(), dest.getWidth(), dest.getHeight(), sx, sy, sw, sh);
        return;
    }

    g.setColour(colourOr(tokens, "fill", "fill"));
    g.fillRoundedRectangle(face, radius);
    // A latched button that is toggled on glows in the shared palette's event colour with three
    // fills, from faint and wide to nearly opaque at the face. The radius grows with the spread so
    // the corners stay concentric.
    if ((bool) button.getProperties()[property::latch] && button.getToggleState())
    {
        const auto glow = visualPaletteFrom(sharedTokens()).event;
        for (auto [spread, alpha] : { std::pair { 3.0f, 0.14f }, { 1.6f, 0.26f }, { 0.0f, 0.9f } })
        {
            const auto grown = face.expanded(spread);
            g.setColour(glow.withMultipliedAlpha(alpha));
            g.fillRoundedRectangle(grown.getX(), grown.getY(), std::max(0.0f, grown.getWidth()),
                                   std::max(0.0f, grown.getHeight()), radius + spread);
        }
    }
    else if (down || highlighted)
    {
        // A translucent fg wash marks hover (6%) and press (14%) on the token-filled face.
        g.setColour(colourOr(tokens, "fg", "fg").withMultipliedAlpha(down ? 0.14f : 0.06f));
        g.fillRoundedRectangle(face, radius);
    }
}

// Both icons lie on a 24-unit grid that drawButtonText scales down. The save outline is one closed
// sub-path with a corner cut between (17,3) and (21,7), plus two rectangles. The remove icon is
// made only of open sub-paths, so both icons are meant to be stroked, not filled.
juce::Path Theme::headerIconPath(HeaderIcon icon)
{
    juce::Path p;
    switch (icon)
    {
        case HeaderIcon::save:
            p.startNewSubPath(4, 3);
            p.lineTo(17, 3);
            p.lineTo(21, 7);
            p.lineTo(21, 21);
            p.lineTo(3, 21);
            p.lineTo(3, 3);
            p.closeSubPath();
            p.addRectangle(7, 3, 9, 6);
            p.addRectangle(7, 13, 10, 8);
            break;
        case HeaderIcon::remove:
            p.startNewSubPath(3, 6);
            p.lineTo(21, 6);
            p.startNewSubPath(9, 6);
            p.lineTo(9, 3);
            p.lineTo(15, 3);
            p.lineTo(15, 6);
            p.startNewSubPath(5, 6);
            p.lineTo(6, 21);
            p.lineTo(18, 21);
            p.lineTo(19, 6);
            p.startNewSubPath(10, 10);
            p.lineTo(10, 17);
            p.startNewSubPath(14, 10);
            p.lineTo(14, 17);
            break;
    }
    return p;
}

namespace
{

// Where the framework's text drawing would put a text that does not fit on
// one line at its font's height, it makes the font 8 px high for two lines and
// squeezes the lines sideways ("Update and don't ask again" in a 122 x 21
// button came out 6 px high). Such a text is drawn here instead: one line
// made smaller while it stays at least Theme::minimumTextHeight, else two lines
// that share the button's height, each at that size or more; only when even
// that cannot fit does a line end in an ellipsis. A text that fits keeps the
// framework's drawing.
bool drawTextThatDoesNotFit(juce::Graphics& g, juce::TextButton& button, const juce::Font& font)
{
    const auto text = button.getButtonText().trim();
    const int h = button.getHeight();
    // These indents follow the framework's own button text drawing, so the fit test matches where
    // that drawing would place the text. For a 122 × 21 button with a 15 px font: yIndent 4,
    // cornerSize 10, leftIndent and rightIndent 7, textWidth 108.
    const int yIndent = std::min(4, button.proportionOfHeight(0.3f));
    const int cornerSize = std::min(h, button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt(font.getHeight() * 0.6f);
    const int leftIndent = std::min(fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = std::min(fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const float textWidth = (float) (button.getWidth() - leftIndent - rightIndent);
    const float lineWidth = font.getStringWidthFloat(text);
    // Returning false lets the caller use the framework's drawing. That happens for empty text, no
    // horizontal room, text that already fits, and text with explicit line breaks.
    if (text.isEmpty() || textWidth <= 0.0f || lineWidth <= textWidth || text.containsAnyOf("\r\n"))
        return false;

    // String widths scale with the font's height, tracking included.
    const auto heightToFit = [&font, textWidth](const juce::String& line) {
        // Returns the height at which the line's width equals textWidth. A 160 px line in a 15 px
        // font with 108 px available gives 15 × 108 / 160 = 10.125.
        return font.getHeight() * textWidth / std::max(1.0f, font.getStringWidthFloat(line));
    };
    const float minimum = Theme::minimumTextHeight;
    const float oneLine = heightToFit(text);
    if (oneLine >= minimum)
    {
        g.setFont(font.withHeight(oneLine));
        g.drawText(text, leftIndent, yIndent, (int) textWidth, h - 2 * yIndent, juce::Justification::centred, false);
        return true;
    }

    // Two lines: the break between words that leaves the wider line narrowest.
    juce::String first = text, second;
    float widest = lineWidth;
    // Tries every space as the break and keeps the split whose wider half is narrowest. When no
    // space improves on the whole line, `second` stays empty and the text goes on the first line.
    for (int i = text.indexOfChar(' '); i > 0; i = text.indexOfChar(i + 1, ' '))
    {
        const auto a = text.substring(0, i).trimEnd(), b = text.substring(i + 1).trimStart();
        const float w = std::max(font.getStringWidthFloat(a), font.getStringWidthFloat(b));
        if (w < widest)
        {
            widest = w;
            first = a;
            second = b;
        }
    }
    // The line height is at least minimumTextHeight, and otherwise the smallest of the font
    // height, half the button and the height at which the wider line fits. When the minimum wins,
    // addFittedText with one line and no horizontal squeeze ends the line in an ellipsis.
    const float lineHeight = std::max(minimum, std::min({ font.getHeight(), (float) h / 2.0f,
                                                          font.getHeight() * textWidth / std::max(1.0f, widest) }));
    // The two lines one font height apart, centred on their ink: a face's
    // ascent leaves room above its letters that would push the descenders of
    // the second line against the button's edge.
    juce::GlyphArrangement glyphs;
    const juce::String lines[] = { first, second };
    for (int i = 0; i < 2; ++i)
        glyphs.addFittedText(font.withHeight(lineHeight), lines[i], (float) leftIndent, (float) i * lineHeight, textWidth,
                             lineHeight, juce::Justification::centred, 1, 1.0f);
    juce::Path outline;
    glyphs.createPath(outline);
    const auto ink = outline.getBounds();
    // Shifts every glyph so the ink is centred vertically. For a 21 px button whose ink is 17 px
    // high starting at y 3, the shift is (21 − 17) / 2 − 3 = −1.
    glyphs.moveRangeOfGlyphs(0, -1, 0.0f, ((float) h - ink.getHeight()) / 2.0f - ink.getY());
    glyphs.draw(g);
    return true;
}

} // namespace

void Theme::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    const auto& props = button.getProperties();
    if (! props.contains(property::headerIcon))
    {
        // Text buttons are coloured by toggle state and drawn at half alpha when disabled, in this
        // file's fitted text where it applies, else in the framework's.
        const auto font = getTextButtonFont(button, button.getHeight());
        g.setColour(button.findColour(button.getToggleState() ? juce::TextButton::textColourOnId
                                                              : juce::TextButton::textColourOffId)
                        .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f));
        if (! drawTextThatDoesNotFit(g, button, font))
            LookAndFeel_V4::drawButtonText(g, button, highlighted, down);
        return;
    }
    const int icon = props[property::headerIcon];
    // A header-icon property holding an unknown value draws nothing.
    if (icon != (int) HeaderIcon::save && icon != (int) HeaderIcon::remove)
        return;

    const float w = (float) button.getWidth(), h = (float) button.getHeight();
    // The icon side is 4 px less than the button height, capped at 16.8: a 24 px button gives
    // 16.8, an 18 px button gives 14. Pressing moves it 1 px down, like the button face.
    const float s = std::min(h - 4.0f, 16.8f);
    const float ox = (w - s) / 2.0f;
    const float oy = (h - s) / 2.0f + (down ? 1.0f : 0.0f);
    auto colour = button.findColour(juce::TextButton::textColourOffId);
    if (! button.isEnabled())
        colour = colour.withMultipliedAlpha(0.35f);
    auto path = headerIconPath((HeaderIcon) icon);
    // Scales from the 24-unit grid first, then moves the icon to the centred origin.
    path.applyTransform(juce::AffineTransform::scale(s / 24.0f).translated(ox, oy));
    g.setColour(colour);
    g.strokePath(path, juce::PathStrokeType(1.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void Theme::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float, float,
                             juce::Slider::SliderStyle, juce::Slider& slider)
{
    // The minimum and maximum positions and the style are ignored: a single thumb is drawn at
    // sliderPos on a horizontal track.
    const auto state = stateTokens(nodeTokensFor(slider), slider.isMouseOverOrDragging(true), slider.isMouseButtonDown(true),
                                   slider.isEnabled());
    const int cy = y + height / 2;
    if (sliderTrackImage.isValid())
    {
        juce::Graphics::ScopedSaveState saved(g);
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        // The track bitmap is stretched onto a 7 px strip centred on the slider's middle row.
        g.drawImage(sliderTrackImage, { (float) x, (float) cy - 3.5f, (float) width, 7.0f }, juce::RectanglePlacement::stretchToFit);
    }
    else
    {
        g.setColour(colourOr(state, "draw", "draw").withMultipliedAlpha(0.22f));
        g.drawLine((float) x, (float) cy, (float) (x + width), (float) cy, 1.0f);
    }
    // A 9.8 px round thumb centred on sliderPos.
    const juce::Rectangle<float> thumb(sliderPos - 4.9f, (float) cy - 4.9f, 9.8f, 9.8f);
    g.setColour(colourOr(state, "fill", "fill"));
    g.fillEllipse(thumb);
    g.setColour(colourOr(state, "fg", "fg").withMultipliedAlpha(0.86f));
    g.drawEllipse(thumb, 0.875f);
}

juce::Slider::SliderLayout Theme::getSliderLayout(juce::Slider& slider)
{
    auto layout = LookAndFeel_V4::getSliderLayout(slider);
    const auto local = slider.getLocalBounds();
    const bool rotary = isRotary(slider.getSliderStyle());

    // While a NumericReadout child has a text editor open, the text box takes the bottom 25 px at
    // full width, clamped to the top for short sliders. A knob keeps its whole bounds underneath
    // it.
    for (auto* child : slider.getChildren())
    {
        auto* readout = dynamic_cast<NumericReadout*>(child);
        if (readout == nullptr || readout->getCurrentTextEditor() == nullptr)
            continue;
        const int top = std::max(0, local.getHeight() - 25);
        layout.textBoxBounds = { 0, top, local.getWidth(), local.getHeight() - top };
        if (rotary)
            layout.sliderBounds = local;
        return layout;
    }
    if (! rotary)
        return layout;

    // Knob layout reads the style tokens, in the state of the current hover, press and enabled
    // flags.
    const auto state = stateTokens(styleForWidget(slider), slider.isMouseOverOrDragging(true), slider.isMouseButtonDown(true),
                                   slider.isEnabled());
    const auto b = knobReadoutBounds(local.toFloat(), state);
    // A disc knob's text box is its readout bounds. Other knobs get a box at most 14 px high,
    // centred in those bounds: readout bounds 20 px high at y 50 give a box at y 53, 14 px high.
    if (state.knobStyle == KnobStyle::disc)
    {
        layout.textBoxBounds = b.toNearestInt();
    }
    else
    {
        const int hh = juce::roundToInt(std::min(14.0f, b.getHeight()));
        layout.textBoxBounds = { juce::roundToInt(b.getX()), juce::roundToInt(b.getY() + (b.getHeight() - (float) hh) / 2.0f),
                                 juce::roundToInt(b.getWidth()), hh };
    }
    // The knob draws over the whole component, so its text box overlaps it.
    layout.sliderBounds = local;
    return layout;
}

juce::Label* Theme::createSliderTextBox(juce::Slider& slider)
{
    auto* readout = new NumericReadout(slider, false);
    // The readout is flagged when its slider is rotary, so code that reads drawnKnobReadout can
    // tell knob readouts from linear slider text boxes.
    readout->getProperties().set(property::drawnKnobReadout, isRotary(slider.getSliderStyle()));
    return readout;
}

void Theme::drawComboBox(juce::Graphics& g, int width, int height, bool buttonDown, int, int, int, int, juce::ComboBox& box)
{
    const juce::Rectangle<float> face(0.7f, 0.7f, (float) width - 1.4f, (float) height - 1.4f);
    const auto state = stateTokens(nodeTokensFor(box), box.isMouseOver(false), buttonDown, box.isEnabled());
    // Unlike button radii, a missing frame.radius here falls back to 3 (2.1 px) rather than to the
    // default token set.
    const float radius = 0.7f * scalarIn(state, "frame.radius").value_or(3.0f);
    const auto fill = colourOr(state, "fill", "fill");
    g.setColour(fill);
    g.fillRoundedRectangle(face, radius);

    const auto bg = colourIn(state, "bg").value_or(juce::Colours::transparentBlack);
    // An outline is drawn when the fill equals the background, which would otherwise hide the box,
    // or when the theme sets combo.outline above zero.
    if (fill == bg || scalarIn(state, "combo.outline").value_or(0.0f) > 0.0f)
    {
        g.setColour(colourIn(state, "draw").value_or(juce::Colours::transparentBlack));
        g.drawRoundedRectangle(face, radius, 0.7f * scalarIn(state, "frame.width").value_or(1.0f));
    }

    // The arrow is a 7 px chevron centred 10 px from the right edge. The framework's button
    // rectangle arguments are not used.
    const float ax = (float) width - 10.0f, cy = (float) height / 2.0f;
    juce::Path arrow;
    arrow.startNewSubPath(ax - 3.5f, cy - 1.75f);
    arrow.lineTo(ax, cy + 1.75f);
    arrow.lineTo(ax + 3.5f, cy - 1.75f);
    g.setColour(colourOr(state, "fg", "fg"));
    g.strokePath(arrow, juce::PathStrokeType(1.05f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

juce::AlertWindow* Theme::createAlertWindow(const juce::String& title, const juce::String& message, const juce::String& button1,
                                            const juce::String& button2, const juce::String& button3,
                                            juce::MessageBoxIconType iconType, int numButtons,
                                            juce::Component* associatedComponent)
{
    auto* window = LookAndFeel_V4::createAlertWindow(title, message, button1, button2, button3, iconType, numButtons,
                                                     associatedComponent);
    // Gives the window this look-and-feel, so its panel and buttons are drawn by this theme's
    // overrides.
    window->setLookAndFeel(this);
    return window;
}

void Theme::drawAlertBox(juce::Graphics& g, juce::AlertWindow& window, const juce::Rectangle<int>& textArea,
                         juce::TextLayout& layout)
{
    // Alert boxes read the process-wide shared tokens, not a node's tokens.
    const auto& tokens = sharedTokens();
    const auto local = window.getLocalBounds().toFloat();
    const juce::Rectangle<float> panel(local.getX() + 1.0f, local.getY() + 1.0f, std::max(0.0f, local.getWidth() - 2.0f),
                                       std::max(0.0f, local.getHeight() - 2.0f));
    const float radius = 0.7f * scalarIn(tokens, "panel.radius").value_or(10.0f);
    juce::Path path;
    path.addRoundedRectangle(panel, radius);

    // A shadow is drawn only when shadow.offset is set and positive. With an offset of 4: o = 2.8,
    // the default blur of 5.6 gives a radius of round(3.92) = 4, and the shift is 3 px.
    if (auto offset = scalarIn(tokens, "shadow.offset"))
    {
        const float o = 0.7f * *offset;
        if (o > 0.0f)
        {
            const float blur = scalarIn(tokens, "shadow.blur").value_or(2.0f * o);
            const int shadowRadius = std::max(1, juce::roundToInt(0.7f * blur));
            const int shift = juce::roundToInt(o);
            juce::DropShadow(colourIn(tokens, "shadowDark").value_or(juce::Colours::transparentBlack), shadowRadius,
                             { shift, shift })
                .drawForPath(g, path);
        }
    }
    g.setColour(colourIn(tokens, "fill").value_or(juce::Colours::white));
    g.fillPath(path);
    g.setColour(colourIn(tokens, "draw").value_or(juce::Colours::grey).withMultipliedAlpha(0.35f));
    g.strokePath(path, juce::PathStrokeType(0.7f * scalarIn(tokens, "frame.width").value_or(1.0f)));

    // The message layout is drawn last, over the panel.
    layout.draw(g, textArea.toFloat());
}

void Theme::drawGalleryPanel(juce::Graphics& g, juce::Rectangle<float> area, const juce::Image& texture) const
{
    const int W = juce::roundToInt(area.getWidth()), H = juce::roundToInt(area.getHeight());
    // An area of 1 px or less in either direction draws nothing, so the nine-slice sizes below are
    // never negative.
    if (W <= 1 || H <= 1)
        return;
    const auto& tokens = baseTokens;
    const auto fill = colourIn(tokens, "fill").value_or(juce::Colours::transparentBlack);
    const auto bg = colourIn(tokens, "bg").value_or(juce::Colours::transparentBlack);
    // Without a texture, a panel filled in the background colour would be invisible, so nothing is
    // drawn.
    if (! texture.isValid() && fill == bg)
        return;

    // The panel reaches equally into the tile's outer cells, so the nine
    // slices show all four of its edges.
    constexpr int tileSize = 72;
    // The panel is inset 11.2 px in a 72 px tile, which leaves room in the tile's margins for both
    // shadows.
    const juce::Rectangle<float> panelRect(11.2f, 11.2f, tileSize - 22.4f, tileSize - 22.4f);
    juce::Image tile(juce::Image::ARGB, tileSize, tileSize, true);
    {
        juce::Graphics t(tile);
        juce::Path panel;
        panel.addRoundedRectangle(panelRect, 0.7f * requiredScalar(tokens, "panel.radius"));

        // The dark shadow falls down and right, the light one up and left. Each is skipped when
        // its colour is fully transparent.
        if (auto offset = scalarIn(tokens, "shadow.offset"))
        {
            const float o = 0.7f * *offset;
            if (o > 0.0f)
            {
                const float blur = scalarIn(tokens, "shadow.blur").value_or(2.0f * o);
                const int radius = std::max(1, juce::roundToInt(0.7f * blur));
                const int shift = juce::roundToInt(o);
                const auto dark = colourIn(tokens, "shadowDark").value_or(juce::Colours::transparentBlack);
                if (dark.getAlpha() != 0)
                    juce::DropShadow(dark, radius, { shift, shift }).drawForPath(t, panel);
                const auto light = colourIn(tokens, "shadowLight").value_or(juce::Colours::transparentBlack);
                if (light.getAlpha() != 0)
                    juce::DropShadow(light, radius, { -shift, -shift }).drawForPath(t, panel);
            }
        }
        // Clipping to the rounded panel shapes the texture or fill, which is drawn after the
        // shadows so it covers their inner part.
        t.reduceClipRegion(panel);
        if (texture.isValid())
            t.drawImage(texture, panelRect, juce::RectanglePlacement::stretchToFit);
        else
        {
            t.setColour(fill);
            t.fillRect(panelRect);
        }
    }

    // Corner cells are up to 17 px, less for small areas: a 30 × 100 area gives 15. Each is drawn
    // from a 24 px cell of the tile, and the edge and centre cells are stretched.
    const int c = std::min({ 17, W / 2, H / 2 });
    const int x0 = juce::roundToInt(area.getX()), y0 = juce::roundToInt(area.getY());
    const int xs[] = { x0, x0 + c, x0 + W - c };
    const int ys[] = { y0, y0 + c, y0 + H - c };
    const int ws[] = { c, W - 2 * c, c };
    const int hs[] = { c, H - 2 * c, c };
    // A middle row or column of zero size, as when W equals 2c, is skipped.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            if (ws[column] > 0 && hs[row] > 0)
                g.drawImage(tile, xs[column], ys[row], ws[column], hs[row], 24 * column, 24 * row, 24, 24);
}

void Theme::configureWhiteButton(juce::Button& button)
{
    setWhiteButtonColours(button);
}

void Theme::configureHeaderIconButton(juce::Button& button, HeaderIcon icon)
{
    setWhiteButtonColours(button);
    // drawButtonText reads this property to draw the icon instead of the text.
    button.getProperties().set(property::headerIcon, (int) icon);
}

double Theme::contrastRatio(juce::Colour a, juce::Colour b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    // The WCAG contrast ratio: white against black gives 1.05 / 0.05 = 21, and a colour against
    // itself gives 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void Theme::configureDialogAction(juce::Button& button, DialogAction action)
{
    auto& listener = DestructiveReturn::instance();
    // Removing before adding means reconfiguring never adds the listener twice, and a button that
    // is no longer destructive loses it.
    button.removeKeyListener(&listener);
    if (action == DialogAction::destructive)
        button.addKeyListener(&listener);
    setWhiteButtonColours(button);
    // drawButtonBackground reads this value: plain (0) keeps the normal drawing, anything else
    // draws the flat face.
    button.getProperties().set(property::dialogAction, (int) action);
    if (action == DialogAction::plain)
        return;

    juce::Colour face(0xFFC01C28);
    if (action == DialogAction::primary)
    {
        // The primary face is the theme's primary colour, or a default when the theme has none,
        // mixed 45% toward white. Destructive buttons keep the fixed face colour.
        const auto primary = colourIn(sharedTokens(), "primary").value_or(juce::Colour(0xFF0E9BD6));
        face = primary.interpolatedWith(juce::Colours::white, 0.45f);
    }
    // The label is white or black, whichever contrasts more with the face; a tie gives black.
    const auto text = contrastRatio(juce::Colours::white, face) > contrastRatio(juce::Colours::black, face)
                          ? juce::Colours::white
                          : juce::Colours::black;
    button.setColour(juce::TextButton::buttonColourId, face);
    button.setColour(juce::TextButton::buttonOnColourId, face);
    button.setColour(juce::TextButton::textColourOffId, text);
    button.setColour(juce::TextButton::textColourOnId, text);
}

} // namespace qw::ui
