/*
 * Edits a microphone scene held by a scene source. The panel has a header row of buttons and model
 * and target choosers, a top and a side view of the room where microphones are picked and dragged,
 * and a level, pan, mute and solo strip per slot. Every edit copies the shown scene, changes one
 * descriptor and checks the copy with validateMicrophoneScene. It then hands the copy to the
 * source inside a named gesture and reads the source's scene back through refreshFromSource, so
 * the controls show only what the source holds. poll() rereads when the source's revision moves,
 * and the updating flag keeps callbacks quiet while controls are filled.
 */
#include "plugin/ui/sibling/MicrophonePanel.h"

#include "plugin/ui/ControlSemantics.h"
#include "plugin/ui/Theme.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>

namespace qw::ui {
namespace {

using qw::spec::MicrophoneDescriptor;
using qw::spec::MicrophoneScene;

// Gesture names for the source: a drag holds the top or side one from mouseDown to mouseUp, and
// other edits wrap a single set in the workspace one.
juce::String const workspaceGesture = "qw.microphone.workspace";
juce::String const topGesture = "qw.microphone.top";
juce::String const sideGesture = "qw.microphone.side";

// The panel's inner frame: the bounds less 7 on every side, the height below
// the 28-unit header band, and the height of each view.
struct Frame
{
    // Example: 400 × 300 bounds give iw 386, ih 286, ch 258 and vh (258 − 74) / 2 = 92. vh never
    // drops below 56, even when ch is smaller.
    explicit Frame(juce::Rectangle<int> b)
        : ix(b.getX() + 7), iy(b.getY() + 7), iw(std::max(0, b.getWidth() - 14)), ih(std::max(0, b.getHeight() - 14)),
          ch(std::max(0, ih - 28)), vh(std::max(56, (ch - 74) / 2))
    {
    }
    int ix, iy, iw, ih, ch, vh;
};

float normalised(float v, float lo, float hi)
{
    // Non-finite input or an empty or reversed range gives 0; anything else is clamped to 0..1, so
    // 2.5 in 0..10 gives 0.25.
    if (! std::isfinite(v) || ! std::isfinite(lo) || ! std::isfinite(hi) || ! (lo < hi))
        return 0.0f;
    return juce::jlimit(0.0f, 1.0f, (v - lo) / (hi - lo));
}

float lerp(float lo, float hi, float t)
{
    // The same guards as normalised apply, but t is not clamped here.
    if (! std::isfinite(lo) || ! std::isfinite(hi) || ! std::isfinite(t) || ! (lo < hi))
        return 0.0f;
    return lo + (hi - lo) * t;
}

// A microphone's or target's position in a view, each axis 0..1.
juce::Point<float> viewPosition(MicrophoneScene const& s, float x, float y, float z, bool top)
{
    // The top view maps x across and y downward; the side view maps y across and z downward, so y
    // appears in both.
    if (top)
        return { normalised(x, s.roomMin.x, s.roomMax.x), normalised(y, s.roomMin.y, s.roomMax.y) };
    return { normalised(y, s.roomMin.y, s.roomMax.y), normalised(z, s.roomMin.z, s.roomMax.z) };
}

// The slot a chooser's selected item names (its id − 1, items being added
// with id slot + 1), when an item is selected and the slot is in use.
std::optional<std::size_t> chosenSlot(juce::ComboBox const& box, std::uint64_t inUse, std::size_t limit)
{
    // getSelectedId is 0 when nothing is selected. Example: id 3 gives slot 2 only if at least 3
    // slots are in use and the limit is above 2.
    int const id = box.getSelectedId();
    if (id <= 0 || (std::uint64_t) (id - 1) >= inUse || (std::size_t) (id - 1) >= limit)
        return std::nullopt;
    return (std::size_t) (id - 1);
}

void describeInPlace(juce::Component& c, juce::SettableTooltipClient& tips, juce::String const& id, juce::String const& name,
                     juce::String const& help)
{
    c.setComponentID(id);
    c.setName(name);
    c.setTitle(name);
    c.setDescription(help);
    c.setHelpText(help);
    tips.setTooltip(help);
    c.setAccessible(true);
}

}

MicrophonePanel::MicrophonePanel(qw::spec::MicrophoneSceneSource& sceneSource, qw::spec::MicrophoneWorkspaceSpec workspace,
                                 juce::Image top, juce::Image side)
    : source(sceneSource), spec(std::move(workspace)), topImage(std::move(top)), sideImage(std::move(side))
{
    describeInPlace(*this, *this, "qw.microphone.panel", TRANS("Microphone Workspace"),
                    TRANS("Position, aim, and mix the instrument microphones"));

    struct ButtonText
    {
        juce::TextButton& button;
        char const* id;
        char const* text;
        char const* tooltip;
        bool toggles;
    };
    // Only Auto Aim toggles on click, and each read-back with a selected microphone overwrites its
    // state.
    ButtonText const header[] = {
        { addButton, "qw.microphone.add", "Add", "Add a microphone channel", false },
        { removeButton, "qw.microphone.remove", "Remove", "Remove the selected microphone channel", false },
        { resetButton, "qw.microphone.reset", "Reset", "Restore the saved microphone setup", false },
        { autoAimButton, "qw.microphone.autoAim", "Auto Aim", "Automatically aim the selected microphone at its chosen target",
          true },
        { closeButton, "qw.microphone.close", "Close", "Close the microphone workspace", false },
    };
    for (auto const& b : header)
    {
        b.button.setButtonText(juce::translate(b.text));
        setControlSemantics(b.button, b.id, juce::translate(b.text), juce::translate(b.tooltip));
        b.button.setClickingTogglesState(b.toggles);
        addAndMakeVisible(b.button);
    }
    describeInPlace(modelBox, modelBox, "qw.microphone.model", TRANS("Microphone Model"),
                    TRANS("Choose the model for the selected microphone"));
    describeInPlace(targetBox, targetBox, "qw.microphone.target", TRANS("Aim Target"),
                    TRANS("Choose the aim target for the selected microphone"));
    addAndMakeVisible(modelBox);
    addAndMakeVisible(targetBox);

    // One strip per entry of strips, whatever the scene's count; ids end in ".M1", ".M2" and so
    // on.
    for (size_t i = 0; i < strips.size(); ++i)
    {
        auto& strip = strips[i];
        auto const k = juce::String((int) i + 1);
        auto const suffix = ".M" + k;
        for (auto* caption : { &strip.levelCaption, &strip.panCaption })
        {
            auto const text = juce::translate(caption == &strip.levelCaption ? "Level" : "Pan");
            caption->setComponentID((caption == &strip.levelCaption ? "qw.microphone.levelCaption" : "qw.microphone.panCaption")
                                    + suffix);
            caption->setName(text);
            caption->setText(text, juce::dontSendNotification);
            caption->setJustificationType(juce::Justification::centredLeft);
            // Captions are kept out of accessibility, and the sliders carry their own names.
            caption->setAccessible(false);
        }
        for (auto* slider : { &strip.level, &strip.pan })
        {
            slider->setSliderStyle(juce::Slider::LinearHorizontal);
            slider->setTextBoxStyle(juce::Slider::TextBoxRight, false, 35, 13);
        }
        // Level spans −60..12 dB in 0.1 steps, and pan spans −1..1 in 0.01 steps.
        strip.level.setRange(-60.0, 12.0, 0.1);
        strip.pan.setRange(-1.0, 1.0, 0.01);
        setControlSemantics(strip.level, "qw.microphone.level" + suffix,
                            juce::translate("Microphone %1 Level").replace("%1", k),
                            juce::translate("Set the microphone level in decibels"));
        setControlSemantics(strip.pan, "qw.microphone.pan" + suffix, juce::translate("Microphone %1 Pan").replace("%1", k),
                            juce::translate("Set the microphone stereo pan"));
        strip.mute.setButtonText(TRANS("Mute"));
        strip.solo.setButtonText(TRANS("Solo"));
        setControlSemantics(strip.mute, "qw.microphone.mute" + suffix, juce::translate("Microphone %1 Mute").replace("%1", k),
                            juce::translate("Mute or unmute the microphone"));
        setControlSemantics(strip.solo, "qw.microphone.solo" + suffix, juce::translate("Microphone %1 Solo").replace("%1", k),
                            juce::translate("Solo or unsolo the microphone"));
        strip.mute.setClickingTogglesState(true);
        strip.solo.setClickingTogglesState(true);
        for (juce::Component* c : std::initializer_list<juce::Component*> { &strip.levelCaption, &strip.panCaption, &strip.level,
                                                                            &strip.pan, &strip.mute, &strip.solo })
            addAndMakeVisible(*c);

        // The callbacks capture the strip's position, so they edit whichever microphone sits there
        // in the scene; publishAtIndex ignores positions past the scene's count.
        auto const index = (unsigned long) i;
        strip.level.onValueChange = [this, index] {
            if (updating)
                return;
            auto const value = (float) strips[index].level.getValue();
            publishAtIndex(index, [value](MicrophoneDescriptor& m) { m.levelDb = value; });
        };
        strip.pan.onValueChange = [this, index] {
            if (updating)
                return;
            auto const value = (float) strips[index].pan.getValue();
            publishAtIndex(index, [value](MicrophoneDescriptor& m) { m.pan = value; });
        };
        // Mute and solo flip the scene's flag rather than read the button, so the published value
        // is the negation of what the source last gave; the read-back then sets the button.
        strip.mute.onClick = [this, index] { publishAtIndex(index, [](MicrophoneDescriptor& m) { m.muted = ! m.muted; }); };
        strip.solo.onClick = [this, index] { publishAtIndex(index, [](MicrophoneDescriptor& m) { m.soloed = ! m.soloed; }); };
    }

    // Add, remove and reset act on the source directly, without a gesture from this panel, then
    // reload the scene.
    addButton.onClick = [this] {
        source.addMicrophone();
        refreshFromSource();
    };
    removeButton.onClick = [this] {
        source.removeMicrophone();
        refreshFromSource();
    };
    resetButton.onClick = [this] {
        source.resetMicrophones();
        refreshFromSource();
    };
    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    // shown is the scene before the edit, used to find the microphone's target. Aiming happens
    // only when auto aim is switched on.
    autoAimButton.onClick = [this] {
        auto const shown = scene;
        publishSelected([&shown](MicrophoneDescriptor& m) {
            m.autoAim = ! m.autoAim;
            if (m.autoAim)
                qw::spec::aimAtTarget(m, shown);
        });
    };
    modelBox.onChange = [this] {
        // Items carry id slot + 1, so the chosen id leads straight back into scene.models; nothing
        // is sent while controls are being filled.
        auto const i = chosenSlot(modelBox, scene.modelCount, MicrophoneScene::maxModels);
        if (updating || ! i)
            return;
        auto const model = scene.models[*i];
        publishSelected([&model](MicrophoneDescriptor& m) {
            m.modelId = model.id;
            m.modelName = model.name;
        });
    };
    targetBox.onChange = [this] {
        auto const i = chosenSlot(targetBox, scene.targetCount, MicrophoneScene::maxTargets);
        if (updating || ! i)
            return;
        auto const target = scene.targets[*i];
        publishSelected([&target](MicrophoneDescriptor& m) {
            m.targetId = target.id;
            // With auto aim on, picking a target re-aims at its coordinates at once.
            if (m.autoAim)
                qw::spec::aimAt(m, { target.x, target.y, target.z });
        });
    };

    // Fills every control from the source before first display.
    refreshFromSource();
}

MicrophonePanel::~MicrophonePanel()
{
    // A drag still open when the panel goes away ends its gesture, so each begin has its end.
    if (dragging)
        source.endSceneGesture(dragView == 1 ? topGesture : sideGesture);
}

juce::Rectangle<int> MicrophonePanel::topViewRect(juce::Rectangle<int> bounds)
{
    Frame const f(bounds);
    // The top view is the left half of the frame less half of a 7-unit gap, below the 28-unit
    // header. With iw 386 it is 189 wide, and the side view starts 196 in and is 190 wide.
    return { f.ix, f.iy + 28, std::min((f.iw - 7) / 2, f.iw), std::min(f.vh, f.ch) };
}

juce::Rectangle<int> MicrophonePanel::sideViewRect(juce::Rectangle<int> bounds)
{
    Frame const f(bounds);
    int const c = std::min((f.iw + 7) / 2, f.iw);
    return { f.ix + c, f.iy + 28, f.iw - c, f.vh };
}

void MicrophonePanel::resized()
{
    Frame const f(getLocalBounds());
    // The header row is at most 21 high.
    int const hr = std::min(f.ih, 21);
    int x = f.ix;
    int remaining = f.iw;
    // Each control takes min(remaining, limit) and sits 1 unit inside its slot. The slots total 5
    // × 53 + 2 × 91 = 447, so in a narrower frame the last controls shrink and then get zero
    // width.
    auto place = [&](juce::Component& c, int slotLimit) {
        int const slot = std::min(remaining, slotLimit);
        c.setBounds(x + 1, f.iy + 1, std::max(0, slot - 2), std::max(0, hr - 2));
        x += slot;
        remaining -= slot;
    };
    for (auto* b : { &addButton, &removeButton, &resetButton, &autoAimButton, &closeButton })
        place(*b, 53);
    place(modelBox, 91);
    place(targetBox, 91);

    // Strips fill what is left below the header and the view band (view height plus 7), in columns
    // a quarter of the inner width. For 400 × 300, vb = 99, the strips start 136 from the top, and
    // R = 155 leaves 109 for mute and solo after the 8/15/8/15 rows.
    int const vb = std::min(f.vh + 7, f.ch);
    int const stripTop = f.iy + std::min(f.ih, 28) + vb + 2;
    int const R = std::max(0, f.ch - vb - 4);
    int const sw = std::max(1, f.iw / 4);
    for (size_t k = 0; k < strips.size(); ++k)
    {
        auto& strip = strips[k];
        int const cx = f.ix + 2 + (int) k * sw;
        int const cw = std::max(0, sw - 4);
        int y = stripTop;
        int rest = R;
        // Each row gets its height while space lasts, and rows past the end get zero height.
        auto take = [&](juce::Component& c, int height) {
            int const h = std::min(rest, height);
            c.setBounds(cx, y, cw, h);
            y += h;
            rest -= h;
        };
        take(strip.levelCaption, 8);
        take(strip.level, 15);
        take(strip.panCaption, 8);
        take(strip.pan, 15);
        int const rowY = y + 1;
        int const rowH = std::max(0, rest - 2);
        // The remaining space goes to mute and solo side by side, each 1 unit in from its half.
        int const half = cw / 2;
        strip.mute.setBounds(cx + 1, rowY, std::max(0, half - 2), rowH);
        strip.solo.setBounds(cx + 1 + half, rowY, std::max(0, cw - half - 2), rowH);
    }
}

void MicrophonePanel::paint(juce::Graphics& g)
{
    auto const& colours = Theme::sharedTokens().colours;
    auto const bg = colours.find("bg");
    // Uses the theme's "bg" token, or a fixed colour when the token is absent.
    g.fillAll(bg != colours.end() ? bg->second : juce::Colour(0xfff8f9fb));
    paintView(g, topViewRect(getLocalBounds()), topImage, TRANS("Top View"), true);
    paintView(g, sideViewRect(getLocalBounds()), sideImage, TRANS("Side View"), false);
}

void MicrophonePanel::paintView(juce::Graphics& g, juce::Rectangle<int> r, juce::Image const& image, juce::String const& title,
                                bool top)
{
    g.setColour(juce::Colours::black);
    g.setFont(juce::Font(7.7f, juce::Font::bold));
    // The title band is 13 high and the plot area starts 14 down, which normalisedPosition and
    // mouseDown also assume.
    g.drawText(title, juce::Rectangle<int>(r.getX(), r.getY(), r.getWidth(), 13), juce::Justification::centredLeft, true);

    juce::Rectangle<int> const A(r.getX(), r.getY() + 14, r.getWidth(), std::max(0, r.getHeight() - 14));
    // Without an image, a placeholder with four lines each way divides the area into fifths.
    if (image.isValid())
    {
        g.drawImage(image, A.toFloat(), juce::RectanglePlacement::stretchToFit);
    }
    else
    {
        g.setColour(juce::Colour(0xfff1f3f5));
        g.fillRect(A);
        g.setColour(juce::Colour(0xffc8ced3));
        for (int k = 1; k <= 4; ++k)
        {
            g.fillRect(A.getX() + A.getWidth() * k / 5, A.getY(), 1, A.getHeight());
            g.fillRect(A.getX(), A.getY() + A.getHeight() * k / 5, A.getWidth(), 1);
        }
    }
    g.setColour(juce::Colour(0xff7f8790));
    g.drawRect(A, 1);

    auto toArea = [&A](juce::Point<float> n) {
        return juce::Point<float>((float) A.getX() + n.x * (float) A.getWidth(), (float) A.getY() + n.y * (float) A.getHeight());
    };
    g.setColour(juce::Colour(0xffa34c2e));
    // Targets are drawn as 6-unit dots, then microphones as 10-unit dots over them, the selected
    // one in its own colour; counts are capped at the arrays' sizes.
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(scene.targetCount, MicrophoneScene::maxTargets); ++i)
    {
        auto const& t = scene.targets[i];
        g.fillEllipse(juce::Rectangle<float>(6.0f, 6.0f).withCentre(toArea(viewPosition(scene, t.x, t.y, t.z, top))));
    }
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(scene.microphoneCount, MicrophoneScene::maxMicrophones); ++i)
    {
        auto const& m = scene.microphones[i];
        g.setColour(juce::Colour(m.id == scene.selectedMicrophoneId ? 0xff205b95 : 0xff303840));
        g.fillEllipse(juce::Rectangle<float>(10.0f, 10.0f).withCentre(toArea(viewPosition(scene, m.x, m.y, m.z, top))));
    }
}

void MicrophonePanel::poll()
{
    // Reads the scene back only when the source's revision differs from the one last shown.
    if (source.sceneRevision() != shownRevision)
        refreshFromSource();
}

void MicrophonePanel::refreshFromSource()
{
    auto s = source.microphoneScene();
    // An invalid scene is ignored, and the last valid scene and every control stay as they were.
    if (! qw::spec::validateMicrophoneScene(s))
        return;
    scene = std::move(s);
    shownRevision = scene.revision;

    // The previous flag is restored rather than cleared, so a nested call does not lower a flag an
    // outer caller raised.
    bool const wasUpdating = updating;
    updating = true;
    modelBox.clear(juce::dontSendNotification);
    targetBox.clear(juce::dontSendNotification);
    // Items whose translated name is empty are skipped, but each kept item retains id k + 1, so
    // ids still map to slots when gaps appear.
    for (std::uint64_t k = 0; k < scene.modelCount; ++k)
        if (auto const text = juce::translate(scene.models[k].name); text.isNotEmpty())
            modelBox.addItem(text, (int) k + 1);
    for (std::uint64_t k = 0; k < scene.targetCount; ++k)
        if (auto const text = juce::translate(scene.targets[k].name); text.isNotEmpty())
            targetBox.addItem(text, (int) k + 1);

    // With no microphone selected, the choosers keep no selection after the clear and the auto-aim
    // button keeps its last state.
    if (int const selected = selectedIndex(); selected >= 0)
    {
        auto const& m = scene.microphones[(size_t) selected];
        for (std::uint64_t k = 0; k < scene.modelCount; ++k)
            if (scene.models[k].id == m.modelId)
            {
                modelBox.setSelectedId((int) k + 1, juce::dontSendNotification);
                break;
            }
        for (std::uint64_t k = 0; k < scene.targetCount; ++k)
            if (scene.targets[k].id == m.targetId)
            {
                targetBox.setSelectedId((int) k + 1, juce::dontSendNotification);
                break;
            }
        autoAimButton.setToggleState(m.autoAim, juce::dontSendNotification);
    }

    // Every strip stays visible. Slots past the scene's count are disabled, their captions dimmed
    // to 0.4, and they keep their last values.
    for (size_t k = 0; k < strips.size(); ++k)
    {
        auto& strip = strips[k];
        bool const inUse = k < scene.microphoneCount;
        for (juce::Component* c : std::initializer_list<juce::Component*> { &strip.levelCaption, &strip.panCaption, &strip.level,
                                                                            &strip.pan, &strip.mute, &strip.solo })
            c->setVisible(true);
        for (juce::Component* c : std::initializer_list<juce::Component*> { &strip.level, &strip.pan, &strip.mute, &strip.solo })
            c->setEnabled(inUse);
        strip.levelCaption.setAlpha(inUse ? 1.0f : 0.4f);
        strip.panCaption.setAlpha(inUse ? 1.0f : 0.4f);
        if (inUse)
        {
            auto const& m = scene.microphones[k];
            strip.level.setValue(m.levelDb, juce::dontSendNotification);
            strip.pan.setValue(m.pan, juce::dontSendNotification);
            strip.mute.setToggleState(m.muted, juce::dontSendNotification);
            strip.solo.setToggleState(m.soloed, juce::dontSendNotification);
        }
    }
    updating = wasUpdating;
    repaint();
}

// Returns the position of the selected microphone in the scene, or −1 when no microphone has the
// selected id.
int MicrophonePanel::selectedIndex() const
{
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(scene.microphoneCount, MicrophoneScene::maxMicrophones); ++i)
        if (scene.microphones[i].id == scene.selectedMicrophoneId)
            return (int) i;
    return -1;
}

void MicrophonePanel::publishScene(MicrophoneScene candidate)
{
    // An invalid candidate never reaches the source.
    if (! qw::spec::validateMicrophoneScene(candidate))
        return;
    source.beginSceneGesture(workspaceGesture);
    // Taken or refused, the panel then shows the source's scene: a refused
    // edit goes back out of the control that made it. The answer changes
    // nothing the read-back does not already show.
    std::ignore = source.setMicrophoneScene(candidate);
    source.endSceneGesture(workspaceGesture);
    refreshFromSource();
}

void MicrophonePanel::publishAtIndex(unsigned long index, std::function<void(MicrophoneDescriptor&)> const& edit)
{
    // Edits a copy, so scene keeps the last read-back until publishScene replaces it.
    if (index >= scene.microphoneCount || index >= MicrophoneScene::maxMicrophones)
        return;
    auto copy = scene;
    edit(copy.microphones[index]);
    publishScene(std::move(copy));
}

void MicrophonePanel::publishSelected(std::function<void(MicrophoneDescriptor&)> const& edit)
{
    if (int const selected = selectedIndex(); selected >= 0)
        publishAtIndex((unsigned long) selected, edit);
}

juce::Point<float> MicrophonePanel::normalisedPosition(juce::Point<float> p, juce::Rectangle<int> r) const
{
    // Maps a point into the view's plot area below its 14-unit title, clamped to 0..1 so drags
    // outside pin to the edges; a zero-size area divides by 1 instead.
    float const u = (p.x - (float) r.getX()) / (r.getWidth() > 0 ? (float) r.getWidth() : 1.0f);
    float const v = (p.y - (float) (r.getY() + 14)) / (r.getHeight() - 14 > 0 ? (float) (r.getHeight() - 14) : 1.0f);
    return { juce::jlimit(0.0f, 1.0f, u), juce::jlimit(0.0f, 1.0f, v) };
}

void MicrophonePanel::mouseDown(juce::MouseEvent const& e)
{
    Frame const f(getLocalBounds());
    int const px = (int) e.position.x;
    int const py = (int) e.position.y;
    juce::Rectangle<int> r;
    int view = 0;
    // Hit regions are the plot areas, and 42 below the frame top is the 28-unit header plus the
    // 14-unit title. Presses on titles or elsewhere start nothing.
    if (px >= f.ix && py >= f.iy + 42 && px < f.ix + std::min((f.iw - 7) / 2, f.iw)
        && py < f.iy + 42 + std::max(0, std::min(f.vh, f.ch) - 14))
    {
        view = 1;
        r = topViewRect(getLocalBounds());
    }
    else if (px >= f.ix + std::min((f.iw + 7) / 2, f.iw) && py >= f.iy + 42 && px < f.ix + f.iw && py < f.iy + 42 + f.vh - 14)
    {
        view = 2;
        r = sideViewRect(getLocalBounds());
    }
    else
    {
        return;
    }

    auto const pointer = normalisedPosition(e.position, r);
    // Picks the nearest microphone within a normalised distance of 0.05 (0.0025 squared). Because
    // <= is used, a tie goes to the later microphone.
    float best = 0.0025f;
    int hit = -1;
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(scene.microphoneCount, MicrophoneScene::maxMicrophones); ++i)
    {
        auto const& m = scene.microphones[i];
        auto const n = viewPosition(scene, m.x, m.y, m.z, view == 1);
        float const d = (n.x - pointer.x) * (n.x - pointer.x) + (n.y - pointer.y) * (n.y - pointer.y);
        if (d <= best)
        {
            hit = (int) i;
            best = d;
        }
    }
    // Pressing a microphone that is not selected selects it first, in its own workspace gesture,
    // so the drag then moves it.
    if (hit >= 0 && scene.microphones[(size_t) hit].id != scene.selectedMicrophoneId)
    {
        auto copy = scene;
        copy.selectedMicrophoneId = scene.microphones[(size_t) hit].id;
        publishScene(std::move(copy));
    }
    // The drag starts even when no microphone was hit, and it then moves whichever one is
    // selected.
    dragView = view;
    dragging = true;
    source.beginSceneGesture(view == 1 ? topGesture : sideGesture);
}

void MicrophonePanel::mouseDrag(juce::MouseEvent const& e)
{
    if (dragging)
        updateProjection(e.position);
}

// Moves the selected microphone to the pointer in the view the drag began in: the top view sets x
// and y, the side view sets y and z.
void MicrophonePanel::updateProjection(juce::Point<float> const& position)
{
    int const selected = selectedIndex();
    if (selected < 0)
        return;
    auto copy = scene;
    auto& m = copy.microphones[(size_t) selected];
    auto const& lo = copy.roomMin;
    auto const& hi = copy.roomMax;
    if (dragView == 1)
    {
        auto const n = normalisedPosition(position, topViewRect(getLocalBounds()));
        m.x = lerp(lo.x, hi.x, n.x);
        m.y = lerp(lo.y, hi.y, n.y);
    }
    else if (dragView == 2)
    {
        auto const n = normalisedPosition(position, sideViewRect(getLocalBounds()));
        m.y = lerp(lo.y, hi.y, n.x);
        m.z = lerp(lo.z, hi.z, n.y);
    }
    // Auto-aimed microphones re-aim against the edited copy, so the aim follows the new position.
    if (m.autoAim)
        qw::spec::aimAtTarget(m, copy);
    // As for a hand-over of the controls, the panel reads the source's scene
    // back whatever the answer.
    if (qw::spec::validateMicrophoneScene(copy))
        std::ignore = source.setMicrophoneScene(copy);
    refreshFromSource();
}

void MicrophonePanel::mouseUp(juce::MouseEvent const&)
{
    // Ends the gesture only if a drag began it, then clears the drag state either way.
    if (dragging)
        source.endSceneGesture(dragView == 1 ? topGesture : sideGesture);
    dragging = false;
    dragView = 0;
}

}
