/*
 * Tests the theme layer. This covers the default token sets, how a Theme picks tokens for a widget
 * by style and node, and how the hover, pressed and disabled alterations rewrite them. It also
 * covers accessor fallbacks, the graph palette, text styles, and the cache of embedded typefaces
 * with the fonts derived from them. Installing the baked theme and layout through the fixture
 * changes the shared tokens, so those tests hold a SharedTokensGuard. Looks-and-feels are detached
 * from components before the Theme on the stack goes out of scope.
 */
#include "support/ThemeFixture.h"

#include "plugin/spec/BuiltinLayout.h"
#include "plugin/spec/BuiltinTheme.h"
#include "plugin/ui/ComponentProperties.h"
#include "plugin/ui/DefaultTokens.h"
#include "plugin/ui/EmbeddedResources.h"
#include "plugin/ui/Theme.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace qw::ui;
using qw::spec::ThemeTokens;
using juce::Colour;

TEST(DefaultTokens, FreshIndependentSets)
{
    // The free function and Theme's static must each return a new set per call. Changing the first
    // copy must leave both the second copy and a fresh call at the original fg colour.
    auto first = defaultTokens();
    const auto second = Theme::defaultTokens();
    EXPECT_EQ(first, second);
    first.colours["fg"] = Colour(0xFF123456);
    EXPECT_EQ(second.colours.at("fg").getARGB(), 0xFF0B1219u);
    EXPECT_EQ(defaultTokens().colours.at("fg").getARGB(), 0xFF0B1219u);

    // These counts pin the size of the default set, so adding or removing a token role must update
    // them.
    EXPECT_EQ(second.colours.size(), 26u);
    EXPECT_EQ(second.scalars.size(), 43u);
    EXPECT_EQ(second.strings.size(), 10u);
    EXPECT_TRUE(second.palette.empty());
    EXPECT_TRUE(second.styles.empty());
    EXPECT_EQ(second.knobStyle, qw::spec::KnobStyle::arc);
    // None of the optional background, frame or readout slots is set by default.
    EXPECT_FALSE(second.background || second.frame || second.knobReadout);
    // With no styles defined, resolving any style name yields the base colours unchanged.
    EXPECT_EQ(qw::spec::resolveStyle(second, "button").colours, second.colours);
}

TEST(DefaultTokens, BuiltinThemeCarriesTheDefaultStrings)
{
    // The installed base replaces the default set whole: it must bring the
    // text roles' strings itself.
    const auto& theme = qw::spec::baked::aloftTheme().base;
    // Each default string must appear once in the baked base with the same value; a missing one
    // ends the test at the ASSERT.
    for (const auto& [name, value] : defaultTokens().strings)
    {
        ASSERT_EQ(theme.strings.count(name), 1u) << name;
        EXPECT_EQ(theme.strings.at(name), value) << name;
    }
}

TEST(Theme, ConstructionState)
{
    Theme theme;
    EXPECT_EQ(theme.baseTokens, defaultTokens());
    EXPECT_TRUE(theme.nodeTokens.empty() && theme.styleTokens.empty() && theme.styledNodeTokens.empty());
    EXPECT_FALSE(theme.knobBaseImage.isValid());
    // These three alterations are looked up by name in StateTokensOrder: disabled, pressed and
    // hover.
    EXPECT_EQ(theme.alterations.size(), 3u);
    EXPECT_EQ(theme.findColour(juce::TextEditor::focusedOutlineColourId).getARGB(), 0xFF0E9BD6u);
    EXPECT_EQ(theme.findColour(juce::PopupMenu::highlightedBackgroundColourId).getARGB(), 0xFF0A6E99u);
    EXPECT_EQ(theme.findColour(juce::Label::textColourId).getARGB(), 0xFF000000u);

    // Before any theme is installed, hover lightens every role colour by 0.025.
    const auto hover = theme.stateTokens(theme.baseTokens, true, false, true);
    for (const auto& [name, colour] : theme.baseTokens.colours)
    {
        bool clamped = false;
        // clamped is an out-flag the call fills in; its value is not checked here.
        EXPECT_EQ(hover.colours.at(name), qw::spec::movedColour(colour, { 0.025f, -1, 0, -1 }, clamped)) << name;
    }
}

// A combo box that sets no colours of its own (the microphone workspace's
// choosers) shows its text on the theme's white box.
TEST(Theme, AComboBoxWithoutColoursOfItsOwnShowsItsText)
{
    Theme theme;
    juce::ComboBox box;
    box.addItem("Cardioid", 1);
    box.setSelectedId(1, juce::dontSendNotification);
    // With the Theme as look-and-feel and painted on white, the Label child's area must show more
    // than ten dark pixels.
    box.setLookAndFeel(&theme);
    box.setSize(91, 19);
    juce::Image image(juce::Image::RGB, 91, 19, true);
    {
        juce::Graphics g(image);
        g.fillAll(juce::Colours::white);
        box.paintEntireComponent(g, false);
    }
    box.setLookAndFeel(nullptr);
    juce::Rectangle<int> textArea;
    // The text area comes from the combo box's Label child, shrunk by 2 pixels to skip its edge.
    for (auto* child : box.getChildren())
        if (dynamic_cast<juce::Label*>(child) != nullptr)
            textArea = child->getBounds().reduced(2);
    ASSERT_FALSE(textArea.isEmpty());
    int dark = 0;
    for (int y = textArea.getY(); y < textArea.getBottom(); ++y)
        for (int x = textArea.getX(); x < textArea.getRight(); ++x)
            dark += image.getPixelAt(x, y).getBrightness() < 0.5f ? 1 : 0;
    EXPECT_GT(dark, 10);
}

TEST(Theme, StyleForWidgetPrecedence)
{
    Theme theme;
    qw::test::SharedTokensGuard guard;
    qw::test::installTheme(theme, qw::spec::baked::aloftTheme(), qw::spec::baked::aloftLayout());

    struct Case { const char* style; const char* node; const ThemeTokens* expected; };
    // Precedence, highest first: the style's entry for the node, then the node, then the style,
    // then the base. An unknown name falls through to the next level.
    const Case cases[] = {
        { "button", "viewSwitch", &theme.styledNodeTokens.at("button").at("viewSwitch") },
        { "", "viewSwitch", &theme.nodeTokens.at("viewSwitch") },
        { "button", "noSuchNode", &theme.styleTokens.at("button") },
        { "button", "", &theme.styleTokens.at("button") },
        { "noSuchStyle", "viewSwitch", &theme.nodeTokens.at("viewSwitch") },
        { "", "", &theme.baseTokens },
        { "", "noSuchNode", &theme.baseTokens },
    };
    for (const auto& c : cases)
    {
        juce::Component component;
        // An empty string means the property is not set at all, rather than set to "".
        if (*c.style)
            component.getProperties().set(property::themeStyle, c.style);
        if (*c.node)
            component.getProperties().set(property::themeNode, c.node);
        // Compared by address: styleForWidget returns a reference into the theme's maps, not a
        // copy.
        EXPECT_EQ(&theme.styleForWidget(component), c.expected) << c.style << "/" << c.node;
    }
    // Knob and slider tokens ignore the style.
    juce::Component knob;
    knob.getProperties().set(property::themeStyle, "button");
    knob.getProperties().set(property::themeNode, "viewSwitch");
    // nodeTokensFor consults only the node property, so the button style set above has no effect.
    EXPECT_EQ(&theme.nodeTokensFor(knob), &theme.nodeTokens.at("viewSwitch"));
}

TEST(Theme, StateTokensOrder)
{
    Theme theme;
    ThemeTokens tokens;
    tokens.colours["fg"] = Colour(0xFF808080);
    struct Case { bool over, down, enabled; const char* alteration; };
    // When disabled, over and down are ignored; pressed beats hover, and over alone gives hover.
    const Case cases[] = {
        { true, true, false, "disabled" },
        { false, false, false, "disabled" },
        { true, true, true, "pressed" },
        { false, true, true, "pressed" },
        { true, false, true, "hover" },
    };
    for (const auto& c : cases)
    {
        const auto expected = qw::spec::applyAlterationImpl(tokens, theme.alterations.at(c.alteration), tokens);
        EXPECT_EQ(theme.stateTokens(tokens, c.over, c.down, c.enabled), expected) << c.alteration;
    }
    // Enabled with neither over nor down leaves the tokens unchanged.
    EXPECT_EQ(theme.stateTokens(tokens, false, false, true), tokens);

    // The knobs' form gives the same tokens in every state, and the set
    // itself, uncopied, in the plain one.
    for (int state = 0; state < 8; ++state)
    {
        // The three bits of state enumerate all eight combinations of over, down and enabled.
        const bool over = (state & 1) != 0, down = (state & 2) != 0, enabled = (state & 4) != 0;
        std::optional<ThemeTokens> altered;
        // This overload's result must equal the altering overload's in every state. In the plain
        // state it must be a reference to the input itself, with altered as caller-owned storage
        // for the other states.
        const auto& kept = theme.stateTokens(tokens, over, down, enabled, altered);
        EXPECT_EQ(kept, theme.stateTokens(tokens, over, down, enabled)) << state;
        EXPECT_EQ(&kept == &tokens, enabled && ! down && ! over) << state;
    }

    // A library without the state's alteration leaves the tokens as they are.
    theme.alterations.clear();
    // Alterations are looked up by name, so when none is found the tokens stay unchanged.
    EXPECT_EQ(theme.stateTokens(tokens, true, false, true), tokens);
}

TEST(Theme, AccessorsWithFallbacks)
{
    ThemeTokens tokens;
    tokens.colours["fg"] = Colour(0xFF010203);
    tokens.strings["s"] = "value";
    // colourOr tries the role, then the fallback role in the same set, then the default set's
    // fallback role.
    EXPECT_EQ(Theme::colourOr(tokens, "fg", "fill").getARGB(), 0xFF010203u);
    EXPECT_EQ(Theme::colourOr(tokens, "missing", "fg").getARGB(), 0xFF010203u);
    // The fallback role is missing as well: the default set's colour of it.
    EXPECT_EQ(Theme::colourOr(tokens, "missing", "draw").getARGB(), 0xFFE6ECF3u);
    // Not even the default set has it: transparent black, never a throw.
    EXPECT_EQ(Theme::colourOr(tokens, "missing", "nowhere").getARGB(), 0x00000000u);

    EXPECT_EQ(Theme::stringOrIn(tokens, "s", "x"), "value");
    EXPECT_EQ(Theme::stringOrIn(tokens, "t", "x"), "x");

    qw::test::SharedTokensGuard guard;
    // scalarOr and galleryBackground read the shared tokens, not a passed set, so the test edits
    // those under the guard.
    Theme::sharedTokens().scalars["tree.lift"] = 50.0f;
    EXPECT_EQ(Theme::scalarOr("tree.lift", 1.0f), 50.0f);
    EXPECT_EQ(Theme::scalarOr("absent", 1.5f), 1.5f);
    EXPECT_EQ(Theme::galleryBackground().getARGB(), 0xFFFFFFFFu);
    // With bg removed, galleryBackground returns its own fixed colour rather than failing.
    Theme::sharedTokens().colours.erase("bg");
    EXPECT_EQ(Theme::galleryBackground().getARGB(), 0xFFF8F9FBu);

    Theme theme;
    // The default asset table maps brandMark to the mark's SVG resource; an unknown asset name
    // gives an empty ThemeAsset.
    EXPECT_EQ(theme.asset("brandMark").svg, "quarrow_works_mark_svg");
    EXPECT_EQ(theme.asset("panelTexture"), qw::spec::ThemeAsset {});
}

TEST(Theme, VisualPalette)
{
    // composeTree yields tokens per node, and the live node's set feeds visualPaletteFrom.
    const auto nodes = qw::spec::composeTree(qw::spec::baked::aloftTheme(), qw::spec::baked::aloftLayout(), {}, "basic");
    const auto live = Theme::visualPaletteFrom(nodes.at("live"));
    EXPECT_EQ(live.material.getARGB(), 0xFF1A1A1Au);
    EXPECT_EQ(live.computed.getARGB(), 0xFF0B6EA8u);
    EXPECT_EQ(live.event.getARGB(), 0xFFC2521Au);
    EXPECT_EQ(live.reference.getARGB(), 0xFF343B43u);
    EXPECT_EQ(live.axisLine.getARGB(), 0xFF8A8A8Au);
    EXPECT_EQ(live.axisLabel.getARGB(), 0xFF343B43u);
    EXPECT_EQ(live.grid.getARGB(), 0x1E0E9BD6u);
    EXPECT_EQ(live.grainWindow.getARGB(), 0xFF926300u);
    EXPECT_EQ(live.grainReadPointer.getARGB(), 0xFF83399Au);
    EXPECT_EQ(live.cloudReadPointer.getARGB(), 0xFFC2521Au);
    EXPECT_EQ(live.spectrum.getARGB(), 0xFF0B6EA8u);
    EXPECT_EQ(live.envelope.getARGB(), 0xFF1A1A1Au);
    EXPECT_EQ(live.positionVariation.getARGB(), 0x12A5B4FCu);

    // The default set lacks the optional graph colours: each takes its stand-in.
    const auto fallback = Theme::visualPaletteFrom(defaultTokens());
    EXPECT_EQ(fallback.grainWindow, fallback.computed);
    EXPECT_EQ(fallback.grainReadPointer, fallback.event);
    EXPECT_EQ(fallback.cloudReadPointer, fallback.event);
    EXPECT_EQ(fallback.spectrum, fallback.computed);
    EXPECT_EQ(fallback.envelope, fallback.material);
    EXPECT_EQ(fallback.positionVariation, fallback.reference.withAlpha(0.14f));
    // A required colour missing from another theme's set: the default's.
    EXPECT_EQ(Theme::visualPaletteFrom(ThemeTokens {}).material.getARGB(), 0xFF1A1A1Au);
}

TEST(Theme, TextStyles)
{
    const auto installed = qw::spec::resolveStyle(qw::spec::baked::aloftTheme().base, "basic");
    const auto title = Theme::textStyle("title", installed);
    // A size of 0 leaves the height to the caller, as fontFor shows in the next test.
    EXPECT_EQ(title.size, 0.0f);
    EXPECT_FALSE(title.bold);
    EXPECT_TRUE(title.uppercase);
    EXPECT_FLOAT_EQ(title.tracking, 0.16f);
    EXPECT_EQ(title.family, "barlow");

    const auto readout = Theme::textStyle("readout", installed);
    EXPECT_EQ(readout.size, 15.0f);
    EXPECT_EQ(readout.family, "dseg7");

    ThemeTokens t;
    // Style tokens are keyed text.<role>.<field>. A weight of "bold" sets bold, but case is
    // matched exactly, so "Upper" does not set uppercase.
    t.strings["text.x.weight"] = "bold";
    t.strings["text.x.case"] = "Upper";
    EXPECT_TRUE(Theme::textStyle("x", t).bold);
    EXPECT_FALSE(Theme::textStyle("x", t).uppercase); // case-sensitive
    // A role with no tokens gives size 0 and an empty family.
    const auto none = Theme::textStyle("none", {});
    EXPECT_EQ(none.size, 0.0f);
    EXPECT_TRUE(none.family.isEmpty());
}

TEST(Theme, TypefacesAndFonts)
{
    registerEmbeddedTypefaces();
    // Each of the five family keys resolves once registerEmbeddedTypefaces has run; "system" and
    // the empty key map to no typeface.
    for (const char* family : { "dseg7", "worksans", "barlow", "plexmono", "dejavumono" })
        EXPECT_NE(Theme::typefaceFor(family), nullptr) << family;
    EXPECT_EQ(Theme::typefaceFor("system"), nullptr);
    EXPECT_EQ(Theme::typefaceFor(""), nullptr);
    EXPECT_EQ(Theme::defaultSansFamily(), "worksans");

    // Bytes that are no font are kept out of the font engine: the family is
    // stored without a typeface, so the first registration still wins.
    const char junk[] = "this is not a font at all, just some bytes";
    // Junk bytes still leave a cache entry under the family, holding no typeface. Registering real
    // data under the same name afterwards does not replace that entry.
    Theme::registerTypeface("junkface", junk, (int) sizeof(junk), Theme::FaceCoverage::full);
    EXPECT_EQ(Theme::TypefaceCache::instance().faces.count("junkface"), 1u);
    EXPECT_EQ(Theme::typefaceFor("junkface"), nullptr);
    int size = 0;
    const auto* plex = namedResource("IBMPlexMonoRegular_ttf", size);
    Theme::registerTypeface("junkface", plex, size, Theme::FaceCoverage::full);
    EXPECT_EQ(Theme::typefaceFor("junkface"), nullptr);
    // Nothing happens for an empty family, null data or no bytes.
    Theme::registerTypeface("", plex, size, Theme::FaceCoverage::full);
    Theme::registerTypeface("nullface", nullptr, size, Theme::FaceCoverage::full);
    Theme::registerTypeface("emptyface", plex, 0, Theme::FaceCoverage::full);
    // Unlike junk bytes, null data or a zero size leaves no cache entry at all.
    EXPECT_EQ(Theme::TypefaceCache::instance().faces.count("nullface"), 0u);
    EXPECT_EQ(Theme::TypefaceCache::instance().faces.count("emptyface"), 0u);

    const auto dseg = Theme::typefaceFor("dseg7");
    const auto sans = Theme::typefaceFor("worksans");
    TextStyle digits;
    digits.family = "dseg7";
    // The digit face is kept for "-12.5", while "12 dB", which contains letters, falls back to the
    // default sans face.
    EXPECT_EQ(Theme::fontFor(digits, "-12.5", 12.0f).getTypefacePtr(), dseg);
    EXPECT_EQ(Theme::fontFor(digits, "12 dB", 12.0f).getTypefacePtr(), sans);
    EXPECT_EQ(Theme::fontFor(digits, "-12.5", 12.0f).getHeight(), 12.0f);
    digits.size = 9.0f;
    // A nonzero style size overrides the height passed in.
    EXPECT_EQ(Theme::fontFor(digits, "1", 12.0f).getHeight(), 9.0f);
    TextStyle system;
    system.family = "system";
    // "system" and a family without a typeface both fall back to the default sans face.
    EXPECT_EQ(Theme::fontFor(system, "abc", 10.0f).getTypefacePtr(), sans);
    TextStyle missing;
    missing.family = "junkface";
    EXPECT_EQ(Theme::fontFor(missing, "abc", 10.0f).getTypefacePtr(), sans);

    TextStyle title;
    title.family = "barlow";
    title.tracking = 0.16f;
    // titleFont applies the style's family and uses its tracking as extra kerning.
    const auto titleFont = Theme::titleFont(16.0f, title);
    EXPECT_EQ(titleFont.getTypefacePtr(), Theme::typefaceFor("barlow"));
    EXPECT_FLOAT_EQ(titleFont.getExtraKerningFactor(), 0.16f);
    // inDefaultFace swaps in the default sans typeface.
    EXPECT_EQ(Theme::inDefaultFace(juce::Font(20.0f)).getTypefacePtr(), sans);
}

TEST(Theme, AxisFontFollowsTheSharedTokens)
{
    registerEmbeddedTypefaces();
    qw::test::SharedTokensGuard guard;
    // Resetting to the default set gives the axis font its default height of 7; installing the
    // theme then doubles it to 14.
    Theme::sharedTokens() = defaultTokens();
    EXPECT_FLOAT_EQ(scaledAxisFont().getHeight(), 7.0f);
    Theme theme;
    qw::test::installTheme(theme, qw::spec::baked::aloftTheme(), qw::spec::baked::aloftLayout());
    EXPECT_FLOAT_EQ(scaledAxisFont().getHeight(), 14.0f);
}

TEST(Theme, ButtonAndAlertFonts)
{
    registerEmbeddedTypefaces();
    qw::test::SharedTokensGuard guard;
    Theme theme;
    qw::test::installTheme(theme, qw::spec::baked::aloftTheme(), qw::spec::baked::aloftLayout());

    juce::TextButton titled("Freeze");
    titled.setSize(100, 30);
    // The freeze node's tokens give the button the barlow face and 0.16 tracking.
    titled.getProperties().set(property::themeNode, "freeze");
    const auto font = theme.getTextButtonFont(titled, 30);
    EXPECT_EQ(font.getTypefacePtr(), Theme::typefaceFor("barlow"));
    EXPECT_FLOAT_EQ(font.getExtraKerningFactor(), 0.16f);

    // "spectrumSwitch" sets the system face: a latch button is then bold.
    juce::TextButton latch("lin");
    latch.getProperties().set(property::themeNode, "spectrumScale");
    latch.getProperties().set(property::latch, true);
    // The latch property on gives a bold font, and off gives a regular one.
    EXPECT_TRUE(theme.getTextButtonFont(latch, 24).isBold());
    latch.getProperties().set(property::latch, false);
    EXPECT_FALSE(theme.getTextButtonFont(latch, 24).isBold());

    // The alert title and message fonts come from the installed theme's faces.
    EXPECT_FLOAT_EQ(theme.getAlertWindowTitleFont().getHeight(), 17.0f);
    EXPECT_EQ(theme.getAlertWindowTitleFont().getTypefacePtr(), Theme::typefaceFor("barlow"));
    EXPECT_EQ(theme.getAlertWindowMessageFont().getTypefacePtr(), Theme::typefaceFor("worksans"));
}

} // namespace
