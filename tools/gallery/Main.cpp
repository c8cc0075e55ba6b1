// Paints every widget the look-and-feel draws, in each of its states, into one
// PNG for review by eye. Nothing compares it: text is not shaped alike
// everywhere, so pixels are no reference.
#include "plugin/ui/ComponentProperties.h"
#include "plugin/ui/EmbeddedResources.h"
#include "plugin/ui/NumericReadout.h"
#include "plugin/ui/Theme.h"
#include "plugin/ui/ControlButtons.h"
#include "plugin/ui/PairedKnob.h"
#include "plugin/ui/SegmentedButton.h"
#include "plugin/ui/TextReadout.h"
#include "plugin/ui/tests/support/ThemeFixture.h"
#include "plugin/ui/tests/support/WidgetFixture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <iostream>

namespace {

using qw::ui::PairedKnob;
using qw::ui::Theme;
namespace property = qw::ui::property;

// A cell is 150 by 130 pixels and a row holds 8 cells, so the image is always 1200 pixels wide.
constexpr int cellWidth = 150;
constexpr int cellHeight = 130;
constexpr int columns = 8;

// Rows of captioned cells. Each cell paints itself through a stored callback, and `render` lays
// all rows out into one image.
struct Gallery
{
    // `paint` draws into the rectangle it gets, with the clip already reduced to that rectangle.
    struct Cell
    {
        juce::String caption;
        std::function<void(juce::Graphics&, juce::Rectangle<int>)> paint;
    };

    // The title of each row and its cells, in drawing order.
    std::vector<std::pair<juce::String, std::vector<Cell>>> rows;

    juce::Image render() const
    {
        // Starts with the 10-pixel top margin plus room below. Each row adds 30 for its title and
        // 130 per line of 8 cells, rounded up: 10 cells take (10 + 7) / 8 = 2 lines, so 30 + 260 =
        // 290.
        int height = 20;
        for (const auto& row : rows)
            height += 30 + cellHeight * (((int) row.second.size() + columns - 1) / columns);
        // The final `true` clears the image before the background fill.
        juce::Image image(juce::Image::ARGB, cellWidth * columns, height, true, juce::SoftwareImageType());
        juce::Graphics g(image);
        g.fillAll(juce::Colour(0xFFF4F6F8));
        int y = 10;
        for (const auto& [title, cells] : rows)
        {
            g.setColour(juce::Colours::black);
            g.setFont(Theme::sansOptions(16.0f));
            g.drawText(title, 10, y, cellWidth * columns - 20, 24, juce::Justification::centredLeft);
            y += 30;
            // The cells wrap after every 8th one. At i = 8, x goes back to 0 and y moves down one
            // cell height.
            for (size_t i = 0; i < cells.size(); ++i)
            {
                const int x = (int) (i % columns) * cellWidth;
                // Skips i = 0 so the first line starts right under the title.
                if (i > 0 && i % columns == 0)
                    y += cellHeight;
                // The white area is inset 10 pixels at each side and leaves the bottom 30 pixels
                // of the cell for the caption.
                const juce::Rectangle<int> area(x + 10, y, cellWidth - 20, cellHeight - 30);
                g.setColour(juce::Colours::white);
                g.fillRect(area);
                {
                    // Saving the state undoes the clip and any origin change the cell makes before
                    // the next cell draws.
                    juce::Graphics::ScopedSaveState saved(g);
                    g.reduceClipRegion(area);
                    cells[i].paint(g, area);
                }
                g.setColour(juce::Colour(0xFF333333));
                g.setFont(Theme::sansOptions(11.0f));
                // The caption may take up to two lines in the 26-pixel strip under the cell's
                // area.
                g.drawFittedText(cells[i].caption, x + 4, y + cellHeight - 28, cellWidth - 8, 26, juce::Justification::centredTop, 2);
            }
            // Moves past the last line of cells. The title of the next row starts here.
            y += cellHeight;
        }
        return image;
    }
};

// Centres the component in the cell at its own size, shrunk to the cell if it is larger. Then it
// paints the component and its children with the origin moved to that spot.
void paintComponent(juce::Graphics& g, juce::Component& c, juce::Rectangle<int> area)
{
    // Shrinks the bounds only. A 90 by 90 knob in a 130 by 100 area stays 90 by 90 at the centre.
    c.setBounds(area.withSizeKeepingCentre(std::min(area.getWidth(), c.getWidth()), std::min(area.getHeight(), c.getHeight())));
    juce::Graphics::ScopedSaveState saved(g);
    g.setOrigin(c.getPosition());
    c.paintEntireComponent(g, true);
}

// Builds a 90-pixel rotary dB knob over -24 to 24 on the given theme. `node`, when it is not
// empty, picks a theme node for the knob's tokens.
std::unique_ptr<juce::Slider> knob(Theme& theme, double value, const juce::String& node)
{
    auto slider = std::make_unique<juce::Slider>(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
    slider->setLookAndFeel(&theme);
    slider->setRotaryParameters(Theme::sweepStart, Theme::sweepEnd, true);
    slider->setRange(-24.0, 24.0);
    slider->getProperties().set(property::unit, "dB");
    if (node.isNotEmpty())
        slider->getProperties().set(property::themeNode, node);
    // Sets the value without notifying, so building the knob triggers no listener.
    slider->setValue(value, juce::dontSendNotification);
    slider->setSize(90, 90);
    return slider;
}

// Adds one row of knob states drawn with one theme. `keep` owns every knob. The cells only hold
// raw pointers, so `keep` has to outlive `Gallery::render`.
void addKnobRow(Gallery& gallery, Theme& theme, const juce::String& title, const juce::String& node,
                std::vector<std::unique_ptr<juce::Component>>& keep)
{
    std::vector<Gallery::Cell> cells;
    // Each cell gets a fresh knob: first `setUp` changes it, then the knob moves into `keep`.
    auto add = [&](const juce::String& caption, std::function<void(juce::Slider&)> setUp, double value) {
        auto s = knob(theme, value, node);
        setUp(*s);
        auto* raw = s.get();
        keep.push_back(std::move(s));
        cells.push_back({ caption, [raw](juce::Graphics& g, juce::Rectangle<int> a) { paintComponent(g, *raw, a); } });
    };
    auto none = [](juce::Slider&) {};
    add("minimum", none, -24.0);
    add("centre (arc from 0)", none, 0.0);
    add("+12 dB", none, 12.0);
    add("maximum", none, 24.0);
    // The live proportion is a property of its own, independent of the 6 dB value.
    add("live arc 0.6", [](juce::Slider& s) { s.getProperties().set(property::liveProportion, 0.6); }, 6.0);
    // The value 18 lies outside the contextual span of -6 to 6, so the cell shows how a value past
    // that span is drawn.
    add("contextual -6..+6", [](juce::Slider& s) {
        s.getProperties().set(property::contextualRange, true);
        s.getProperties().set(property::contextualLower, -6.0);
        s.getProperties().set(property::contextualUpper, 6.0);
    }, 18.0);
    add("inactive arc", [](juce::Slider& s) { s.getProperties().set(property::arcInactive, true); }, 12.0);
    add("disabled", [](juce::Slider& s) { s.setEnabled(false); }, 12.0);
    add("placeholder", [](juce::Slider& s) { s.getProperties().set(property::placeholder, true); }, 12.0);
    // Moves the knob's neutral point to -12, and 6 dB is then drawn against it.
    add("neutral at -12", [](juce::Slider& s) { s.getProperties().set(property::neutralValue, -12.0); }, 6.0);
    gallery.rows.push_back({ title, std::move(cells) });
}

// Button states drawn straight through the theme's background and text calls. Hover and press come
// from the `over` and `down` flags, not from any real mouse input.
void addButtonRow(Gallery& gallery, Theme& theme, std::vector<std::unique_ptr<juce::Component>>& keep)
{
    std::vector<Gallery::Cell> cells;
    // Every button starts as a 110 by 34 white "Freeze" button, and `setUp` can then restyle or
    // resize it.
    auto add = [&](const juce::String& caption, std::function<void(juce::TextButton&)> setUp, bool over, bool down) {
        auto b = std::make_unique<juce::TextButton>("Freeze");
        b->setLookAndFeel(&theme);
        b->setSize(110, 34);
        Theme::configureWhiteButton(*b);
        setUp(*b);
        auto* raw = b.get();
        keep.push_back(std::move(b));
        // Captures the theme by reference. Every theme in `main` outlives the call to `render`.
        cells.push_back({ caption, [&theme, raw, over, down](juce::Graphics& g, juce::Rectangle<int> a) {
                             // Centres the button at its set size, without shrinking it to the
                             // cell.
                             raw->setBounds(a.withSizeKeepingCentre(raw->getWidth(), raw->getHeight()));
                             juce::Graphics::ScopedSaveState saved(g);
                             g.setOrigin(raw->getPosition());
                             theme.drawButtonBackground(g, *raw, {}, over, down);
                             theme.drawButtonText(g, *raw, over, down);
                         } });
    };
    auto none = [](juce::TextButton&) {};
    auto styled = [](juce::TextButton& b) { b.getProperties().set(property::themeStyle, "button"); };
    auto latched = [](juce::TextButton& b) {
        b.getProperties().set(property::latch, true);
        b.setToggleState(true, juce::dontSendNotification);
    };
    add("plain", none, false, false);
    add("hovered", none, true, false);
    add("pressed", none, false, true);
    add("style button", styled, false, false);
    add("latched on", latched, false, false);
    // Latch is on but the toggle state stays off, unlike `latched`.
    add("latched off, hovered", [](juce::TextButton& b) { b.getProperties().set(property::latch, true); }, true, false);
    add("disabled", [](juce::TextButton& b) { b.setEnabled(false); }, false, false);
    for (auto [name, action] : { std::pair { "primary", Theme::DialogAction::primary }, { "destructive", Theme::DialogAction::destructive } })
    {
        // Copies the structured binding into a plain variable so the lambdas below can capture it.
        const auto a = action;
        add(juce::String(name), [a](juce::TextButton& b) { Theme::configureDialogAction(b, a); b.setButtonText("Delete"); }, false, false);
        add(juce::String(name) + " hovered", [a](juce::TextButton& b) { Theme::configureDialogAction(b, a); b.setButtonText("Delete"); }, true, false);
        add(juce::String(name) + " pressed", [a](juce::TextButton& b) { Theme::configureDialogAction(b, a); b.setButtonText("Delete"); }, false, true);
    }
    add("save icon", [](juce::TextButton& b) { Theme::configureHeaderIconButton(b, Theme::HeaderIcon::save); b.setSize(30, 30); }, false, false);
    add("remove icon", [](juce::TextButton& b) { Theme::configureHeaderIconButton(b, Theme::HeaderIcon::remove); b.setSize(30, 30); }, false, false);
    // Asks for a 12-pixel height in place of 30 to show the icon squeezed.
    add("icon 12 px", [](juce::TextButton& b) { Theme::configureHeaderIconButton(b, Theme::HeaderIcon::save); b.setSize(30, 12); }, false, false);
    gallery.rows.push_back({ "Buttons (hover and press are drawn by flag)", std::move(cells) });
}

// Adds one mixed row: a slider, two combo boxes, two readouts, a themed panel and two images
// loaded by name.
void addControlRow(Gallery& gallery, Theme& theme, std::vector<std::unique_ptr<juce::Component>>& keep)
{
    std::vector<Gallery::Cell> cells;
    auto linear = std::make_unique<juce::Slider>(juce::Slider::LinearHorizontal, juce::Slider::TextBoxBelow);
    linear->setLookAndFeel(&theme);
    linear->setRange(0.0, 1.0);
    linear->getProperties().set(property::unit, "%");
    linear->setValue(0.35, juce::dontSendNotification);
    linear->setSize(130, 50);
    auto* l = linear.get();
    keep.push_back(std::move(linear));
    cells.push_back({ "horizontal slider", [l](juce::Graphics& g, juce::Rectangle<int> a) { paintComponent(g, *l, a); } });

    // Builds the same two-item combo box once enabled and once disabled.
    for (bool enabled : { true, false })
    {
        auto box = std::make_unique<juce::ComboBox>();
        box->setLookAndFeel(&theme);
        box->addItemList({ "Approach", "Sine" }, 1);
        box->setSelectedItemIndex(0, juce::dontSendNotification);
        box->setEnabled(enabled);
        box->setSize(120, 28);
        auto* b = box.get();
        keep.push_back(std::move(box));
        cells.push_back({ enabled ? "combo box" : "combo box disabled",
                          [b](juce::Graphics& g, juce::Rectangle<int> a) { paintComponent(g, *b, a); } });
    }

    // Builds one readout without variation and one with it, each over its own slider from 0 to 3
    // at 1.5.
    for (bool variation : { false, true })
    {
        auto slider = std::make_unique<juce::Slider>();
        slider->setRange(0.0, 3.0);
        slider->getProperties().set(property::unit, variation ? "x" : "s");
        // Every value text ends in " s", whatever the unit property says.
        slider->textFromValueFunction = [](double v) { return juce::String(v, 2) + " s"; };
        slider->setValue(1.5, juce::dontSendNotification);
        // The look-and-feel is set here, before the readout is built over the slider.
        slider->setLookAndFeel(&theme);
        // The readout is built on the slider. Both go into `keep`, so the slider stays alive as
        // long as the readout can be painted.
        auto readout = std::make_unique<qw::ui::NumericReadout>(*slider, variation);
        readout->setSize(110, 18);
        // Fills the readout's text once, since the slider's value was set without notification.
        readout->refresh();
        auto* r = readout.get();
        keep.push_back(std::move(readout));
        keep.push_back(std::move(slider));
        cells.push_back({ variation ? "variation readout" : "numeric readout",
                          [r](juce::Graphics& g, juce::Rectangle<int> a) { paintComponent(g, *r, a); } });
    }

    // Changes the theme's "bg" colour only while this panel draws and then restores every base
    // token. The cell's fill uses the same colour, so the panel sits on a matching background.
    cells.push_back({ "gallery panel (default bg)", [&theme](juce::Graphics& g, juce::Rectangle<int> a) {
                         auto saved = theme.baseTokens;
                         theme.baseTokens.colours["bg"] = juce::Colour(0xFFE8ECF0);
                         g.setColour(juce::Colour(0xFFE8ECF0));
                         g.fillRect(a);
                         theme.drawGalleryPanel(g, a.reduced(14).toFloat(), {});
                         theme.baseTokens = saved;
                     } });
    cells.push_back({ "brand mark (SVG)", [](juce::Graphics& g, juce::Rectangle<int> a) {
                         const auto image = qw::ui::loadThemeAssetImage({ "quarrow_works_mark_png", "quarrow_works_mark_svg" }, 80, 80);
                         // Draws the 80-pixel image centred: 40 is half its size.
                         g.drawImageAt(image, a.getCentreX() - 40, a.getCentreY() - 40);
                     } });
    cells.push_back({ "wordmark (SVG)", [](juce::Graphics& g, juce::Rectangle<int> a) {
                         const auto image = qw::ui::loadThemeAssetImage({ "quarrow_works_wordmark_png", "quarrow_works_wordmark_svg" }, 125, 16);
                         // Draws the 125 by 16 image at the cell's left plus 2, centred
                         // vertically: 8 is half its height.
                         g.drawImageAt(image, a.getX() + 2, a.getCentreY() - 8);
                     } });
    gallery.rows.push_back({ "Sliders, combo boxes, readouts, panels and marks", std::move(cells) });
}

// A fixed source for the text readout: two tab-separated label and value pairs, plus one line long
// enough to wrap.
struct GalleryLines : qw::spec::TextReadoutSource
{
    juce::StringArray readoutLines(const juce::String&) override
    {
        return { "Grains\t42", "Capture\t2.5 s", "A paragraph that wraps over the readout's width." };
    }
};

// Adds two rows: paired knobs on the fixture's parameter tree, then selectors, parameter buttons
// and a text readout.
void addWidgetRows(Gallery& gallery, Theme& theme, juce::AudioProcessorValueTreeState& tree,
                   qw::spec::TextReadoutSource& lines, std::vector<std::unique_ptr<juce::Component>>& keep)
{
    // Sets the theme and size, hands ownership to `keep`, and returns a cell painter for the
    // component.
    auto hold = [&](std::unique_ptr<juce::Component> c, int w, int h) {
        c->setLookAndFeel(&theme);
        c->setSize(w, h);
        auto* raw = c.get();
        keep.push_back(std::move(c));
        return [raw](juce::Graphics& g, juce::Rectangle<int> a) { paintComponent(g, *raw, a); };
    };

    std::vector<Gallery::Cell> knobs;
    auto paired = [&](const juce::String& caption, const juce::String& valueId, double value, double variation,
                      std::function<void(PairedKnob&)> setUp) {
        // Every knob here shares the fixture's two parameters, so each is drawn
        // at once, before the next one moves them.
        auto k = std::make_unique<qw::ui::PairedKnob>(tree, valueId, "fx.var", std::nullopt, nullptr, false);
        k->setLookAndFeel(&theme);
        k->setSize(90, 100);
        if (setUp)
            setUp(*k);
        // Sends synchronously, so the shared tree parameters hold these values before the snapshot
        // is taken.
        k->valueSlider.setValue(value, juce::sendNotificationSync);
        k->variationSlider.setValue(variation, juce::sendNotificationSync);
        // Lays out the child sliders again after `setUp` may have changed the knob.
        k->resized();
        // Paints into a 90 by 100 snapshot right away. Later knobs move the same parameters, so
        // painting at render time would show their values instead.
        juce::Image snapshot(juce::Image::ARGB, 90, 100, true, juce::SoftwareImageType());
        {
            juce::Graphics g(snapshot);
            k->paintEntireComponent(g, true);
        }
        keep.push_back(std::move(k));
        // Centres the snapshot with offsets of half its width and height, 45 and 50.
        knobs.push_back({ caption, [snapshot](juce::Graphics& g, juce::Rectangle<int> a) {
                             g.drawImageAt(snapshot, a.getCentreX() - 45, a.getCentreY() - 50);
                         } });
    };
    // Sets the node on the knob and on both sliders, so every part reads the node's tokens.
    auto node = [](const char* n) { return [n](PairedKnob& k) {
        for (juce::Component* c : { (juce::Component*) &k, (juce::Component*) &k.valueSlider, (juce::Component*) &k.variationSlider })
            c->getProperties().set(property::themeNode, n);
    }; };
    paired("ring", "fx.val", 3.0, 3.0, nullptr);
    paired("ring, zero variation (dot)", "fx.val", -4.0, 0.0, nullptr);
    paired("fan (node galleryFan)", "fx.val", 3.0, 3.0, node("galleryFan"));
    paired("fan, zero variation (line)", "fx.val", -4.0, 0.0, node("galleryFan"));
    // An empty value ID, so only the variation parameter is bound.
    paired("variation only", {}, 0.0, 4.0, nullptr);
    paired("inactive", "fx.val", 3.0, 3.0, [](PairedKnob& k) { k.valueSlider.getProperties().set(property::arcInactive, true); });
    // A value of 8 with variation 10 runs past the fixture's -10 to 10 range.
    paired("span past the range", "fx.val", 8.0, 10.0, nullptr);
    gallery.rows.push_back({ "Paired knobs (fixture tree -10..10 with variation 0..10)", std::move(knobs) });

    std::vector<Gallery::Cell> buttons;
    // The value every selector's callback returns.
    int movement = 2;
    auto selector = [&](const juce::String& caption, juce::StringArray choices, std::vector<qw::spec::ChoiceSymbol> symbols,
                        bool vertical, int w, int h) {
        // An empty symbol list leaves the segments showing their texts.
        auto b = std::make_unique<qw::ui::SegmentedButton>(choices, [&movement] { return movement; }, nullptr, "", vertical, symbols);
        buttons.push_back({ caption, hold(std::move(b), w, h) });
    };
    using S = qw::spec::ChoiceSymbol;
    selector("selector with symbols", { "A", "Sine", "Tri", "Saw", "Steps" }, { S::approach, S::sine, S::triangle, S::saw, S::randomSteps }, false, 125, 26);
    selector("selector, texts", { "Lin", "Log", "CQT" }, {}, false, 125, 24);
    selector("vertical, symbols", { "a", "b", "c" }, { S::verticalSine, S::sine, S::saw }, true, 40, 90);

    for (bool lit : { false, true })
    {
        auto b = std::make_unique<qw::ui::SetResetButton>(tree, "fx.set", "fx.reset", "Capture", "", "");
        b->getProperties().set(property::themeStyle, "button");
        // Sets the lit state by a callback, so no parameter has to change.
        b->engagedSource = [lit] { return lit; };
        buttons.push_back({ lit ? "set/reset lit" : "set/reset unlit", hold(std::move(b), 110, 30) });
    }
    for (bool on : { false, true })
    {
        auto b = std::make_unique<qw::ui::LatchButton>(tree, "fx.latch", "Latch", "");
        b->getProperties().set(property::themeStyle, "button");
        // The latched and pressed flags are set directly on the component, with no parameter
        // change.
        b->latched = on;
        buttons.push_back({ on ? "latch, latched" : "latch", hold(std::move(b), 100, 28) });
    }
    for (bool on : { false, true })
    {
        auto b = std::make_unique<qw::ui::MomentaryButton>(tree, "fx.set", "Release", "");
        b->getProperties().set(property::themeStyle, "button");
        b->pressed = on;
        buttons.push_back({ on ? "momentary, held" : "momentary", hold(std::move(b), 100, 28) });
    }
    auto readout = std::make_unique<qw::ui::TextReadout>("gallery", &lines);
    auto* r = readout.get();
    buttons.push_back({ "text readout", hold(std::move(readout), 130, 95) });
    // Fills the text only after `hold` has sized the readout, so the wrapping follows its
    // 130-pixel width.
    r->refresh();
    gallery.rows.push_back({ "Selectors, parameter buttons and text readout", std::move(buttons) });
}

} // namespace

// Renders the gallery into the single PNG path given. A wrong argument count exits with 2, and a
// failed write with 1.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: qw_gallery <out.png>\n";
        return 2;
    }
    // JUCE's GUI support has to be initialised before any component, font or image is made.
    juce::ScopedJuceInitialiser_GUI gui;
    // A relative path resolves against the current working directory.
    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);

    int status = 0;
    {
        Theme theme;
        // Only this theme gets the built-in theme. The arc and image themes keep the default
        // tokens apart from the ones set below.
        qw::test::installBuiltinTheme(theme);
        Theme arcTheme;
        arcTheme.baseTokens.knobReadout = true;
        arcTheme.baseTokens.scalars["knob.ticks"] = 5.0f;
        arcTheme.baseTokens.scalars["text.tickLabel.size"] = 7.0f;
        Theme imageTheme;
        imageTheme.baseTokens.knobStyle = qw::spec::KnobStyle::image;
        imageTheme.baseTokens.knobReadout = true;
        // Both images are loaded by name and set directly on the theme.
        imageTheme.knobBaseImage = qw::ui::loadNamedImage("knob_base_png");
        imageTheme.knobDialImage = qw::ui::loadNamedImage("knob_dial_png");

        qw::test::FixtureProcessor fixture;
        GalleryLines lines;
        {
            // Copies the built-in base tokens and changes only the paired-range display. The node
            // "galleryFan" that the fan knobs name then differs from the base in that one token.
            qw::spec::ThemeTokens fanTokens = theme.baseTokens;
            fanTokens.strings["knob.pairedRangeDisplay"] = "pointer";
            theme.nodeTokens["galleryFan"] = fanTokens;
        }
        // Owns every widget the cells point at. It has to stay alive until `render` has run.
        std::vector<std::unique_ptr<juce::Component>> keep;
        Gallery gallery;
        addKnobRow(gallery, theme, "Disc knobs, built-in theme (node \"captureLength\")", "captureLength", keep);
        addKnobRow(gallery, arcTheme, "Arc knobs with ticks and labels, default tokens", {}, keep);
        addKnobRow(gallery, imageTheme, "Image knobs, default tokens", {}, keep);
        addButtonRow(gallery, theme, keep);
        addControlRow(gallery, theme, keep);
        addWidgetRows(gallery, theme, fixture.tree, lines, keep);

        const auto image = gallery.render();
        // Removes each component's look-and-feel reference before the components are destroyed,
        // ahead of the themes.
        for (auto& c : keep)
            c->setLookAndFeel(nullptr);
        keep.clear();

        out.getParentDirectory().createDirectory();
        // A FileOutputStream writes after any content already there, so the old file is deleted
        // first.
        out.deleteFile();
        juce::FileOutputStream stream(out);
        juce::PNGImageFormat png;
        if (! stream.openedOk() || ! png.writeImageToStream(image, stream))
        {
            std::cerr << "cannot write " << out.getFullPathName() << "\n";
            status = 1;
        }
    }
    return status;
}
