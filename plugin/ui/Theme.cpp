/*
 * Implements the look-and-feel that resolves theme tokens per component and picks fonts from a
 * process-wide cache of embedded typefaces. A component's style and node properties select its
 * token set, and the hover, pressed and disabled states derive altered copies through named
 * alterations. Each family is registered once into a lazily created cache after FreeType checks
 * its data; the font helpers prefer a registered face and otherwise fall back to the platform
 * sans. The shared tokens and the default sans family are statics, so they apply to every Theme.
 */
#include "plugin/ui/Theme.h"

#include "plugin/ui/ComponentProperties.h"
#include "plugin/ui/DefaultTokens.h"
#include "plugin/ui/SegmentPointTypeface.h"
#include "plugin/ui/ThemeInternal.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace qw::ui
{
namespace
{

using qw::spec::ThemeTokens;

// Created on the first instance() call and reset only by the destructor of that same cache.
Theme::TypefaceCache* cacheInstance = nullptr;

// The characters of a number that the seven-segment face has glyphs for: it
// has no "+" and no ",", whose missing-glyph box would stand in the number.
const juce::String numeralCharacters = "0123456789.:- ";

// The platform's font engine reads the data exactly as FreeType does; a face
// it refuses, or one without any character map, would make the framework's
// typeface constructor dereference a null face, so such data is never handed
// to it.
bool fontDataIsReadable(const void* data, int size)
{
    // A FreeType library is created and freed for each check; the face is released before the
    // library.
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return false;
    FT_Face face = nullptr;
    bool readable = false;
    if (FT_New_Memory_Face(library, static_cast<const FT_Byte*>(data), (FT_Long) size, 0, &face) == 0)
    {
        // Readable means the face has a character map, a family name and a non-zero vertical
        // extent.
        readable = face->num_charmaps > 0 && face->family_name != nullptr && face->ascender != face->descender;
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return readable;
}

std::optional<juce::Colour> tokenColour(const ThemeTokens& tokens, const juce::String& name)
{
    const auto it = tokens.colours.find(name);
    if (it == tokens.colours.end())
        return std::nullopt;
    return it->second;
}

} // namespace

const ThemeTokens& defaultTokenSet()
{
    // Built on the first call and reused afterwards.
    static const ThemeTokens tokens = defaultTokens();
    return tokens;
}

Theme::TypefaceCache::~TypefaceCache()
{
    // Releases the typefaces before clearing the global pointer.
    faces.clear();
    if (cacheInstance == this)
        cacheInstance = nullptr;
}

Theme::TypefaceCache& Theme::TypefaceCache::instance()
{
    if (cacheInstance == nullptr)
        cacheInstance = new TypefaceCache();
    return *cacheInstance;
}

Theme::Theme()
{
    // Each Theme starts from its own copy of the defaults.
    baseTokens = defaultTokens();

    qw::spec::Alteration hover;
    hover.name = "hover";
    hover.move.brightness = 0.025f;
    qw::spec::Alteration pressed;
    pressed.name = "pressed";
    pressed.move.brightness = -0.06f;
    qw::spec::Alteration disabled;
    disabled.name = "disabled";
    disabled.move.saturation = 0.0f;
    disabled.move.alpha = 0.4f;
    // Keyed by the names stateTokens looks up.
    alterations = { { "hover", hover }, { "pressed", pressed }, { "disabled", disabled } };

    const juce::Colour white(0xFFFFFFFF), black(0xFF000000);
    setColour(juce::PopupMenu::backgroundColourId, white);
    setColour(juce::PopupMenu::textColourId, black);
    // Section headings in slate and the hovered row in a deep cyan with white
    // text: both stand out from the white menu and from its black entries
    // (5.5:1 and 5.7:1 against white).
    setColour(juce::PopupMenu::headerTextColourId, juce::Colour(0xFF5B6B7A));
    setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xFF0A6E99));
    setColour(juce::PopupMenu::highlightedTextColourId, white);
    setColour(juce::ComboBox::backgroundColourId, white);
    // The white box needs dark text and arrow: the framework's defaults are white.
    setColour(juce::ComboBox::textColourId, black);
    setColour(juce::ComboBox::arrowColourId, black);
    setColour(juce::TextButton::buttonColourId, white);
    setColour(juce::TextButton::buttonOnColourId, white);
    setColour(juce::AlertWindow::textColourId, black);
    setColour(juce::AlertWindow::outlineColourId, juce::Colour(0xFFDBE3EC));
    setColour(juce::TextEditor::backgroundColourId, juce::Colour(0xFFF2F5F8));
    setColour(juce::TextEditor::textColourId, black);
    setColour(juce::TextEditor::highlightedTextColourId, black);
    setColour(juce::TextEditor::outlineColourId, juce::Colour(0xFFDBE3EC));
    setColour(juce::TextEditor::focusedOutlineColourId, juce::Colour(0xFF0E9BD6));
    setColour(juce::CaretComponent::caretColourId, black);
    setColour(juce::TextButton::textColourOffId, black);
    setColour(juce::TextButton::textColourOnId, black);
    setColour(juce::Label::textColourId, black);
}

Theme::~Theme() = default;

const ThemeTokens& Theme::styleForWidget(const juce::Component& component) const
{
    // Lookup order: the style-and-node entry, then the style alone, then the node alone, then
    // base. The result is a reference into these maps, valid only while they are unchanged.
    const auto style = component.getProperties()[property::themeStyle].toString();
    const auto node = component.getProperties()[property::themeNode].toString();
    if (style.isNotEmpty())
    {
        if (const auto styled = styledNodeTokens.find(style); styled != styledNodeTokens.end() && node.isNotEmpty())
            if (const auto entry = styled->second.find(node); entry != styled->second.end())
                return entry->second;
        if (const auto entry = styleTokens.find(style); entry != styleTokens.end())
            return entry->second;
    }
    if (node.isNotEmpty())
        if (const auto entry = nodeTokens.find(node); entry != nodeTokens.end())
            return entry->second;
    return baseTokens;
}

const ThemeTokens& Theme::nodeTokensFor(const juce::Component& component) const
{
    const auto node = component.getProperties()[property::themeNode].toString();
    if (node.isNotEmpty())
        if (const auto entry = nodeTokens.find(node); entry != nodeTokens.end())
            return entry->second;
    return baseTokens;
}

ThemeTokens Theme::stateTokens(const ThemeTokens& tokens, bool over, bool down, bool enabled) const
{
    // Disabled outranks pressed, and pressed outranks hover, so a disabled button being pressed
    // gets "disabled". A missing alteration is applied as an empty one.
    const char* name = ! enabled ? "disabled" : down ? "pressed" : over ? "hover" : nullptr;
    if (name == nullptr)
        return tokens;
    const auto found = alterations.find(name);
    const qw::spec::Alteration empty;
    return qw::spec::applyAlterationImpl(tokens, found != alterations.end() ? found->second : empty, tokens);
}

const ThemeTokens& Theme::stateTokens(const ThemeTokens& tokens, bool over, bool down, bool enabled,
                                      std::optional<ThemeTokens>& altered) const
{
    // In the plain state this returns the input without copying. Otherwise the result lives in the
    // caller's optional, and the returned reference lasts as long as that optional.
    if (enabled && ! down && ! over)
        return tokens;
    altered = stateTokens(tokens, over, down, enabled);
    return *altered;
}

qw::spec::ThemeAsset Theme::asset(const juce::String& name) const
{
    const auto it = baseTokens.assets.find(name);
    return it != baseTokens.assets.end() ? it->second : qw::spec::ThemeAsset {};
}

juce::Colour Theme::colourOr(const ThemeTokens& tokens, const juce::String& name, const char* fallback)
{
    // Falls through four levels: the name, then the fallback key in the same tokens, then the
    // fallback in the defaults, then transparent.
    if (auto c = tokenColour(tokens, name))
        return *c;
    if (auto c = tokenColour(tokens, fallback))
        return *c;
    if (auto c = tokenColour(defaultTokenSet(), fallback))
        return *c;
    return juce::Colours::transparentBlack;
}

float Theme::scalarOr(const juce::String& name, float fallback)
{
    const auto& shared = sharedTokens();
    const auto it = shared.scalars.find(name);
    // Reads only the shared tokens, never a per-widget set.
    return it != shared.scalars.end() ? it->second : fallback;
}

juce::String Theme::stringOrIn(const ThemeTokens& tokens, const juce::String& name, const juce::String& fallback)
{
    const auto it = tokens.strings.find(name);
    return it != tokens.strings.end() ? it->second : fallback;
}

juce::Colour Theme::galleryBackground()
{
    if (auto c = tokenColour(sharedTokens(), "bg"))
        return *c;
    return juce::Colour(0xFFF8F9FB);
}

VisualPalette Theme::visualPaletteFrom(const ThemeTokens& t)
{
    VisualPalette p;
    p.material = colourOr(t, "material", "material");
    p.computed = colourOr(t, "computed", "computed");
    p.event = colourOr(t, "event", "event");
    p.reference = colourOr(t, "reference", "reference");
    p.axisLine = colourOr(t, "axisLine", "axisLine");
    p.axisLabel = colourOr(t, "axisLabel", "axisLabel");
    p.grid = colourOr(t, "grid", "grid");
    // Missing secondary colours borrow a primary role: grainWindow takes computed, and
    // positionVariation takes reference at 14% alpha.
    p.grainWindow = tokenColour(t, "grainWindow").value_or(p.computed);
    p.grainReadPointer = tokenColour(t, "grainReadPointer").value_or(p.event);
    p.cloudReadPointer = tokenColour(t, "cloudReadPointer").value_or(p.event);
    p.spectrum = tokenColour(t, "spectrum").value_or(p.computed);
    p.envelope = tokenColour(t, "envelope").value_or(p.material);
    p.positionVariation = tokenColour(t, "positionVariation").value_or(p.reference.withAlpha(0.14f));
    return p;
}

TextStyle Theme::textStyle(const juce::String& role, const ThemeTokens& tokens)
{
    // Keys look like "text.title.size". A missing size becomes 0, which fontFor and titleFont read
    // as "use the caller's height". Only the exact strings "bold" and "upper" switch weight and
    // case.
    const juce::String p = "text." + role + ".";
    auto scalar = [&](const juce::String& key) {
        const auto it = tokens.scalars.find(p + key);
        return it != tokens.scalars.end() ? it->second : 0.0f;
    };
    TextStyle style;
    style.size = scalar("size");
    style.bold = stringOrIn(tokens, p + "weight", "plain") == "bold";
    style.uppercase = stringOrIn(tokens, p + "case", "none") == "upper";
    style.tracking = scalar("tracking");
    style.family = stringOrIn(tokens, p + "family", {});
    return style;
}

juce::Typeface::Ptr Theme::typefaceFor(const juce::String& family)
{
    // An empty name or "system" means the platform font.
    if (family.isEmpty() || family == "system")
        return nullptr;
    const auto& faces = TypefaceCache::instance().faces;
    const auto it = faces.find(family);
    return it != faces.end() ? it->second.typeface : nullptr;
}

void Theme::registerTypeface(const juce::String& family, const void* data, int size, FaceCoverage coverage)
{
    if (family.isEmpty() || data == nullptr || size < 1)
        return;
    auto& faces = TypefaceCache::instance().faces;
    // The first registration wins. Unreadable data is still stored with a null typeface, so the
    // family then resolves to null and later data for it is ignored.
    if (faces.count(family) != 0)
        return;
    RegisteredFace face;
    face.coverage = coverage;
    if (fontDataIsReadable(data, size))
        face.typeface = juce::Typeface::createSystemTypefaceFor(data, (size_t) size);
    // A seven-segment face's point, drawn into the gap between two digits,
    // is lost at a readout's size: it gets a place and pixels of its own.
    if (face.typeface != nullptr && SegmentPointTypeface::drawsPointInTheGap(*face.typeface))
        face.typeface = new SegmentPointTypeface(face.typeface);
    faces.emplace(family, face);
}

void Theme::registerBoldTypeface(const juce::String& family, const void* data, int size)
{
    if (data == nullptr || size < 1)
        return;
    auto& faces = TypefaceCache::instance().faces;
    const auto it = faces.find(family);
    // A bold face is only added to a family with a readable regular face and no bold yet.
    if (it == faces.end() || it->second.typeface == nullptr || it->second.bold != nullptr)
        return;
    if (fontDataIsReadable(data, size))
        it->second.bold = juce::Typeface::createSystemTypefaceFor(data, (size_t) size);
}

juce::Font Theme::boldOf(const juce::Font& font)
{
    const auto name = font.getTypefaceName();
    // Matches the font to a family through either face's name, keeping its height, horizontal
    // scale and kerning. Fonts outside the cache get the framework's synthetic bold.
    for (const auto& [family, face] : TypefaceCache::instance().faces)
    {
        if (face.typeface == nullptr || face.bold == nullptr
            || (name != face.typeface->getName() && name != face.bold->getName()))
            continue;
        auto bold = juce::Font(face.bold).withHeight(font.getHeight());
        bold.setHorizontalScale(font.getHorizontalScale());
        bold.setExtraKerningFactor(font.getExtraKerningFactor());
        return bold;
    }
    return font.boldened();
}

juce::Font Theme::fontFor(const TextStyle& style, const juce::String& text, float height)
{
    const float h = style.size > 0.0f ? style.size : height;
    const auto& faces = TypefaceCache::instance().faces;
    if (const auto it = faces.find(style.family);
        it != faces.end() && it->second.typeface != nullptr && it->second.coverage == FaceCoverage::numerals)
    {
        // A numerals-only face is used only for text made of its characters: "12.5" keeps the
        // face, while "-3 dB" falls back to sans.
        if (! text.containsOnly(numeralCharacters))
            return sansOptions(h);
    }
    if (auto typeface = typefaceFor(style.family))
        return juce::Font(typeface).withHeight(h);
    return sansOptions(h);
}

juce::Font Theme::sansOptions(float height)
{
    if (auto typeface = typefaceFor(defaultSansFamily()))
        return juce::Font(typeface).withHeight(height);
    // The platform sans is used when no default family is registered, with the height clamped to
    // 0.1..10000.
    return juce::Font(juce::Font::getDefaultSansSerifFontName(), "Regular", juce::jlimit(0.1f, 10000.0f, height));
}

juce::Font Theme::inDefaultFace(const juce::Font& font)
{
    if (typefaceFor(defaultSansFamily()) != nullptr)
        return sansOptions(font.getHeight());
    // Keeps the font's name but resets its style to Regular.
    return juce::Font(font.getTypefaceName(), "Regular", font.getHeight());
}

juce::Font Theme::titleFont(float height, const TextStyle& style)
{
    const float h = style.size > 0.0f ? style.size : height;
    juce::Font font;
    if (auto typeface = typefaceFor(style.family))
    {
        // A registered family is used as given, ignoring style.bold; bold applies only on the sans
        // path.
        font = juce::Font(typeface).withHeight(h);
    }
    else
    {
        font = sansOptions(h);
        if (style.bold)
        {
            if (typefaceFor(defaultSansFamily()) != nullptr)
                font = boldOf(font);
            else
                font = juce::Font(juce::Font::getDefaultSansSerifFontName(), "Bold", juce::jlimit(0.1f, 10000.0f, h));
        }
    }
    font.setExtraKerningFactor(style.tracking);
    return font;
}

juce::Font Theme::fittedFont(const juce::Font& font, const juce::String& text, float width)
{
    const float textWidth = font.getStringWidthFloat(text);
    // The font only ever shrinks, and is returned unchanged when the text fits or width is not
    // positive. For example, height 20 and a 200-wide text in 150 give 15, but never less than
    // min(height, minimumTextHeight).
    if (! (textWidth > width) || ! (width > 0.0f))
        return font;
    const float smallest = std::min(font.getHeight(), minimumTextHeight);
    return font.withHeight(std::max(smallest, font.getHeight() * width / textWidth));
}

ThemeTokens Theme::defaultTokens()
{
    return qw::ui::defaultTokens();
}

ThemeTokens& Theme::sharedTokens()
{
    // A single mutable set shared by every caller.
    static ThemeTokens tokens = defaultTokens();
    return tokens;
}

juce::String& Theme::defaultSansFamily()
{
    // Empty until set, which makes typefaceFor return null and selects the platform sans.
    static juce::String family;
    return family;
}

juce::Font Theme::getTextButtonFont(juce::TextButton& button, int buttonHeight)
{
    const auto base = LookAndFeel_V4::getTextButtonFont(button, buttonHeight);
    const auto style = textStyle("title", styleForWidget(button));
    // The framework's button height always wins over the style's size. A latched button is bolded
    // only when the style names no registered face.
    auto font = fontFor(style, button.getButtonText(), base.getHeight()).withHeight(base.getHeight());
    font.setExtraKerningFactor(style.tracking);
    if (typefaceFor(style.family) != nullptr)
        return font;
    return (bool) button.getProperties()[property::latch] ? boldOf(font) : font;
}

juce::Font Theme::getAlertWindowTitleFont()
{
    const auto style = textStyle("title", sharedTokens());
    // The sample "Aa" makes a numerals-only face fall back to sans.
    auto font = fontFor(style, "Aa", 17.0f).withHeight(17.0f);
    font.setExtraKerningFactor(style.tracking);
    return font;
}

juce::Font Theme::getAlertWindowMessageFont()
{
    return inDefaultFace(LookAndFeel_V4::getAlertWindowMessageFont());
}

juce::Font Theme::getAlertWindowFont()
{
    return inDefaultFace(LookAndFeel_V4::getAlertWindowFont());
}

juce::Font Theme::getPopupMenuFont()
{
    return inDefaultFace(LookAndFeel_V2::getPopupMenuFont());
}

void Theme::drawPopupMenuSectionHeader(juce::Graphics& g, const juce::Rectangle<int>& area, const juce::String& sectionName)
{
    g.setFont(boldOf(getPopupMenuFont()));
    g.setColour(findColour(juce::PopupMenu::headerTextColourId));
    // The heading is inset 12 pixels on the left and 4 on the right, bottom-aligned in the top 80%
    // of the area, on one line.
    g.drawFittedText(sectionName, area.getX() + 12, area.getY(), area.getWidth() - 16, (int) ((float) area.getHeight() * 0.8f),
                     juce::Justification::bottomLeft, 1);
}

juce::Font Theme::getComboBoxFont(juce::ComboBox& box)
{
    return inDefaultFace(LookAndFeel_V4::getComboBoxFont(box));
}

juce::Font Theme::getLabelFont(juce::Label& label)
{
    return inDefaultFace(label.getFont());
}

juce::Font scaledAxisFont()
{
    const auto style = Theme::textStyle("axis", Theme::sharedTokens());
    auto font = Theme::fontFor(style, {}, 10.0f);
    // The 0.7 factor applies to the style's size when set; otherwise it gives 7.
    return font.withHeight(font.getHeight() * 0.7f);
}

} // namespace qw::ui
