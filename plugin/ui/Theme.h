#pragma once

#include "plugin/spec/ThemeTokens.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <optional>
#include <vector>

namespace qw::ui
{

// The resolved style of a named text role ("title", "readout", "axis",
// "tickLabel"). A size of 0 and an empty family mean "not set".
struct TextStyle
{
    float size = 0.0f;
    bool bold = false;
    bool uppercase = false;
    float tracking = 0.0f;
    juce::String family;
};

// The colours the graph renderers draw with; a pane, renderer or overlay that
// was never themed draws with these defaults.
struct VisualPalette
{
    juce::Colour material { 0xff1a1a1a };
    juce::Colour computed { 0xff0a5296 };
    juce::Colour event { 0xffa34e18 };
    juce::Colour reference { 0xff6b6b6b };
    juce::Colour axisLine { 0xff8a8a8a };
    juce::Colour axisLabel { 0xff6e6e6e };
    juce::Colour grid { 0x1f5b6b7a };
    juce::Colour grainWindow { 0xff0a5296 };
    juce::Colour grainReadPointer { 0xffa34e18 };
    juce::Colour cloudReadPointer { 0xffa34e18 };
    juce::Colour spectrum { 0xff0a5296 };
    juce::Colour envelope { 0xff1a1a1a };
    juce::Colour positionVariation { juce::Colour(0xff6b6b6b).withAlpha(0.14f) };
};

// The editor's look-and-feel: one per editor, inherited by every widget. It
// holds the installed theme (base tokens, the alteration library and the token
// sets composed per layout node and per style) and the knob, slider and button
// bitmaps, and draws every widget from tokens chosen by the component's
// "qwThemeNode" and "qwThemeStyle" properties. Lookups never fail: a missing
// token takes the reader's fallback, so another theme may leave out anything.
// Message thread only; the process-wide values are not locked.
class Theme : public juce::LookAndFeel_V4
{
public:
    enum class FaceCoverage
    {
        full = 0,    // the face draws any text
        numerals = 1 // the face only has the characters of "0123456789.:- "
    };

    struct RegisteredFace
    {
        juce::Typeface::Ptr typeface; // null when the data could not be read as a font
        FaceCoverage coverage = FaceCoverage::full;
        // The embedded bold weight of the same family, null when none is
        // embedded. A face made from memory is unknown to the platform's font
        // list, so the framework's own bold variant of it falls back to
        // another family: bold text asks `boldOf` instead.
        juce::Typeface::Ptr bold;
    };

    // Typefaces registered by family name, for the whole process. The first
    // registration of a family wins.
    class TypefaceCache : public juce::DeletedAtShutdown
    {
    public:
        ~TypefaceCache() override;
        static TypefaceCache& instance();

        std::map<juce::String, RegisteredFace> faces;
    };

    enum class DialogAction
    {
        plain = 0,
        primary = 1,
        destructive = 2 // Return does not press it
    };

    enum class HeaderIcon
    {
        save = 1,
        remove = 2
    };

    // The editor's fixed frame: a header over three columns.
    struct ThreeColumnLayout
    {
        juce::Rectangle<int> headerArea;
        juce::Rectangle<int> leftArea;
        juce::Rectangle<int> centreArea;
        juce::Rectangle<int> rightArea;
    };

    Theme();
    ~Theme() override;

    juce::Image buttonBaseImage;
    juce::Image sliderTrackImage;
    juce::Image knobBaseImage;
    juce::Image knobDialImage;
    juce::Image knobOverlayImage;
    qw::spec::ThemeTokens baseTokens;
    std::map<juce::String, qw::spec::Alteration> alterations;
    std::map<juce::String, qw::spec::ThemeTokens> nodeTokens;
    std::map<juce::String, std::map<juce::String, qw::spec::ThemeTokens>> styledNodeTokens;
    std::map<juce::String, qw::spec::ThemeTokens> styleTokens;

    // Tokens of a widget by its "qwThemeStyle" and "qwThemeNode" properties;
    // valid until the next installation.
    const qw::spec::ThemeTokens& styleForWidget(const juce::Component& component) const;
    // Tokens chosen by "qwThemeNode" alone (knobs, sliders, combo boxes).
    const qw::spec::ThemeTokens& nodeTokensFor(const juce::Component& component) const;
    // Disabled, then pressed, then hover.
    qw::spec::ThemeTokens stateTokens(const qw::spec::ThemeTokens& tokens, bool over, bool down, bool enabled) const;
    // The same without a copy in the plain state, the one a knob repainted
    // by its live arc is nearly always in: `tokens` itself then, else the
    // altered set, made in `altered`.
    const qw::spec::ThemeTokens& stateTokens(const qw::spec::ThemeTokens& tokens, bool over, bool down, bool enabled,
                                             std::optional<qw::spec::ThemeTokens>& altered) const;
    qw::spec::ThemeAsset asset(const juce::String& name) const;

    // The role colour `name`, else `fallback`, else the default token set's
    // colour of the fallback role, else transparent black.
    static juce::Colour colourOr(const qw::spec::ThemeTokens& tokens, const juce::String& name, const char* fallback);
    static float scalarOr(const juce::String& name, float fallback);
    static juce::String stringOrIn(const qw::spec::ThemeTokens& tokens, const juce::String& name, const juce::String& fallback);
    static juce::Colour galleryBackground();
    static VisualPalette visualPaletteFrom(const qw::spec::ThemeTokens& tokens);
    static TextStyle textStyle(const juce::String& role, const qw::spec::ThemeTokens& tokens);

    static juce::Typeface::Ptr typefaceFor(const juce::String& family);
    static void registerTypeface(const juce::String& family, const void* data, int size, FaceCoverage coverage);
    // Gives a registered family its bold weight; the first one given wins.
    static void registerBoldTypeface(const juce::String& family, const void* data, int size);
    // The bold weight of a font: the embedded bold face of its family when
    // there is one, otherwise the framework's bold variant.
    static juce::Font boldOf(const juce::Font& font);
    static juce::Font fontFor(const TextStyle& style, const juce::String& text, float height);
    static juce::Font sansOptions(float height);
    static juce::Font inDefaultFace(const juce::Font& font);
    static juce::Font titleFont(float height, const TextStyle& style);

    // The smallest text the editor draws where a text that does not fit its
    // place is made smaller: 10 px of font height (ascent plus descent), about
    // 7 px capitals in the sans face.
    static constexpr float minimumTextHeight = 10.0f;
    // `font` made smaller until `text` fits `width` on one line, but never below
    // minimumTextHeight (nor above its own height): captions keep their shapes
    // instead of being squeezed sideways.
    static juce::Font fittedFont(const juce::Font& font, const juce::String& text, float width);

    static qw::spec::ThemeTokens defaultTokens();
    static qw::spec::ThemeTokens& sharedTokens();
    static juce::String& defaultSansFamily();

    // Font overrides.
    juce::Font getTextButtonFont(juce::TextButton& button, int buttonHeight) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    juce::Font getPopupMenuFont() override;
    void drawPopupMenuSectionHeader(juce::Graphics& g, const juce::Rectangle<int>& area, const juce::String& sectionName) override;
    juce::Font getComboBoxFont(juce::ComboBox& box) override;
    juce::Font getLabelFont(juce::Label& label) override;

    // Knobs: every rotary slider sweeps 300 degrees from 210 to 510, measured
    // clockwise from 12 o'clock.
    static constexpr float sweepStart = juce::MathConstants<float>::pi * 7.0f / 6.0f;
    static constexpr float sweepLength = juce::MathConstants<float>::pi * 5.0f / 3.0f;
    static constexpr float sweepEnd = juce::MathConstants<float>::pi * 17.0f / 6.0f;
    static float angleOfProportion(float proportion);

    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
    void drawDiscKnob(juce::Graphics& g, juce::Rectangle<float> square, float position, juce::Slider& slider,
                      const qw::spec::ThemeTokens& tokens);
    void drawValueArc(juce::Graphics& g, juce::Point<float> centre, float radius, float startProportion, float endProportion,
                      juce::Slider& slider, const qw::spec::ThemeTokens& tokens, juce::Colour colour, float strokeWidth);
    void drawLiveArc(juce::Graphics& g, juce::Rectangle<float> square, juce::Slider& slider, const qw::spec::ThemeTokens& tokens);
    static float arcStartProportion(const juce::Slider& slider);
    static juce::Rectangle<float> knobReadoutBounds(juce::Rectangle<float> knob, const qw::spec::ThemeTokens& tokens);
    void drawKnobReadout(juce::Graphics& g, juce::Rectangle<float> bounds, juce::Slider& slider,
                         const qw::spec::ThemeTokens& tokens, juce::Colour colour);
    // The one formatter of a slider value for display.
    static juce::String knobReadoutText(juce::Slider& slider, double value);

    // Buttons, sliders, combo boxes and dialogs.
    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool highlighted, bool down) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                          float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;
    juce::Slider::SliderLayout getSliderLayout(juce::Slider& slider) override;
    juce::Label* createSliderTextBox(juce::Slider& slider) override;
    void drawComboBox(juce::Graphics& g, int width, int height, bool buttonDown, int buttonX, int buttonY, int buttonW,
                      int buttonH, juce::ComboBox& box) override;
    juce::AlertWindow* createAlertWindow(const juce::String& title, const juce::String& message, const juce::String& button1,
                                         const juce::String& button2, const juce::String& button3,
                                         juce::MessageBoxIconType iconType, int numButtons,
                                         juce::Component* associatedComponent) override;
    void drawAlertBox(juce::Graphics& g, juce::AlertWindow& window, const juce::Rectangle<int>& textArea,
                      juce::TextLayout& layout) override;
    void drawGalleryPanel(juce::Graphics& g, juce::Rectangle<float> area, const juce::Image& texture) const;

    static void configureWhiteButton(juce::Button& button);
    static void configureHeaderIconButton(juce::Button& button, HeaderIcon icon);
    static void configureDialogAction(juce::Button& button, DialogAction action);
    static juce::Path headerIconPath(HeaderIcon icon);
    // WCAG 2 contrast ratio of two colours.
    static double contrastRatio(juce::Colour a, juce::Colour b);

    // A disc knob's face's shadow, as juce::DropShadow draws it for the
    // ellipse `face` in `colour`. The blurred mask of each face is kept (a
    // knob whose live arc moves repaints at the centre's rate, and the blur
    // is most of its face's cost) and drawn as the shadow draws its own,
    // wherever the paint's clip leaves the whole shadow to draw; a clip
    // that cuts it blurs the cut area afresh, as the shadow does.
    // KnobDrawingTests.AFaceShadowKeptDrawsWhatTheDropShadowDraws holds it to
    // the drop shadow.
    void drawFaceShadow(juce::Graphics& g, juce::Rectangle<float> face, juce::Colour colour) const;

    // Strokes the arc from `fromAngle` to `toAngle` (clockwise from 12
    // o'clock) as Graphics::strokePath does: the stroked outline made at the
    // context's pixel scale, then filled. The outlines last stroked are kept
    // and filled again when the same arc comes back at the same scale: a
    // knob whose live arc moves repaints at the centre's rate, and its track
    // and value arc are the same from one paint to the next.
    // KnobDrawingTests.AKeptArcDrawsWhatTheStrokeDraws holds a kept outline to
    // Graphics::strokePath, after other arcs, scales and clips.
    void strokeArc(juce::Graphics& g, juce::Point<float> centre, float radius, float fromAngle, float toAngle,
                   juce::Colour colour, const juce::PathStrokeType& stroke) const;

private:
    struct FaceShadow
    {
        juce::Rectangle<float> face;
        juce::Rectangle<int> area;
        juce::Image mask;
    };
    mutable std::vector<FaceShadow> faceShadows;

    struct StrokedArc
    {
        juce::Point<float> centre;
        float radius = 0.0f, fromAngle = 0.0f, toAngle = 0.0f, scale = 0.0f;
        juce::PathStrokeType stroke { 0.0f };
        juce::Path outline;
    };
    // Most recently used first.
    mutable std::vector<StrokedArc> strokedArcs;

    void drawImageKnob(juce::Graphics& g, int x, int y, int width, int height, juce::Rectangle<float> square, float angle,
                       juce::Slider& slider, const qw::spec::ThemeTokens& nodeSet, const qw::spec::ThemeTokens& state);
    void drawArcKnob(juce::Graphics& g, juce::Rectangle<float> square, float position, float angle, float rotaryStart,
                     float rotaryEnd, juce::Slider& slider, const qw::spec::ThemeTokens& state);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Theme)
};

// Font for graph axis text.
juce::Font scaledAxisFont();

} // namespace qw::ui
