/*
 * Builds the plug-in's built-in layout document once and hands out that same instance. build sets
 * the document-wide defaults, then fills a table of nodes keyed by id. Each node names its
 * children by id from the root "main" down, and every child named here has its own entry.
 * NodeBuilder holds a reference to one entry so that its setters chain on one line.
 */
#include "plugin/spec/BuiltinLayout.h"

namespace qw::spec::baked
{
namespace
{

// Fluent setters keep the table of nodes below readable line by line.
struct NodeBuilder
{
    // A reference into d.nodes. Each builder is used only within the statement that created it, so
    // nothing holds it across later insertions.
    LayoutNode& n;

    NodeBuilder& dir(Direction d) { n.direction = d; return *this; }
    NodeBuilder& weight(float w) { n.weight = w; return *this; }
    // Sets both axes in one call; the table below often passes 0 for one of them.
    NodeBuilder& fixed(int w, int h) { n.fixedWidth = w; n.fixedHeight = h; return *this; }
    NodeBuilder& padding(int p) { n.padding = p; return *this; }
    NodeBuilder& gap(int g) { n.gap = g; return *this; }
    NodeBuilder& knob(int k) { n.knobSize = k; return *this; }
    NodeBuilder& button(int w, int h) { n.buttonWidth = w; n.buttonHeight = h; return *this; }
    NodeBuilder& justify(Justify j) { n.justify = j; return *this; }
    NodeBuilder& distribution(Distribution d) { n.distribution = d; return *this; }
    // Setters that take lists take them by value and move them in, so each braced list is built
    // once.
    NodeBuilder& children(juce::StringArray c) { n.children = std::move(c); return *this; }
    NodeBuilder& parameters(juce::StringArray p) { n.parameters = std::move(p); return *this; }
    NodeBuilder& prefix(const juce::String& p) { n.parameterPrefix = p; return *this; }
    NodeBuilder& view(const juce::String& v) { n.view = v; return *this; }
    NodeBuilder& title(const juce::String& t) { n.title = t; return *this; }
    // Only switches the flag on; no node here turns it off.
    NodeBuilder& inTitleBand() { n.inTitleBand = true; return *this; }
    NodeBuilder& styles(juce::StringArray s) { n.styleClasses = std::move(s); return *this; }
};

LayoutDocument build()
{
    LayoutDocument d;
    d.version = 1;
    // The root id is the id of the first node built below.
    d.root = "main";
    d.knobSize = 80;
    d.fontSize = 15;
    d.padding = 3;
    d.gap = 5;
    d.documentFlag1 = false;
    d.buttonWidth = 64;
    d.buttonHeight = 32;
    d.sliderHeight = 24;
    d.comboHeight = 28;
    d.distribution = Distribution::spaceBetween;
    d.documentFlag2 = true;

    // Looks up or adds the entry for id and stores the id inside it too, so a node knows its own
    // key. Calling this again for an id already built would edit that same entry.
    auto node = [&d](const juce::String& id) {
        auto& n = d.nodes[id];
        n.id = id;
        return NodeBuilder { n };
    };
    using D = Direction;

    // The root is a column of three children in this order: the animation area, the live row and
    // the controls.
    node("main").dir(D::column).fixed(840, 0).gap(0).children({ "animation", "liveRow", "controls" });

    // A stack of the frozen view, 204 tall, and the plot controls, 30 tall, justified to its end.
    node("animation").dir(D::stack).padding(0).gap(0).justify(Justify::end)
        .children({ "frozen", "plotControls" }).styles({ "framed" });
    node("frozen").dir(D::row).fixed(0, 204).view("aloft.frozen").styles({ "plain" });
    node("plotControls").dir(D::row).fixed(0, 30).padding(0).gap(0)
        .children({ "plotSpacer", "viewSelector" }).styles({ "plain" });
    node("plotSpacer").dir(D::row).weight(1).padding(0).styles({ "plain" });
    // Stacks the view switch and the spectrum scale in one 176x30 slot. The switch is the slot's
    // full size, while the scale is 42 wide.
    node("viewSelector").dir(D::stack).fixed(176, 30).padding(0).justify(Justify::end)
        .children({ "viewSwitch", "spectrumScale" }).styles({ "plain" });
    node("viewSwitch").dir(D::row).fixed(176, 30).padding(3).button(170, 24)
        .parameters({ "aloft.view" }).styles({ "plotSwitch" });
    node("spectrumScale").dir(D::row).fixed(42, 30).padding(3).button(32, 18)
        .parameters({ "aloft.spectrumMode" }).styles({ "spectrumSwitch" });

    // The row is 76 tall, and the Freeze and Release buttons are 76 tall to match. Of its five
    // children, only the input view is given a weight.
    node("liveRow").dir(D::row).fixed(0, 76).padding(0)
        .children({ "threshold", "attack", "live", "freeze", "release" }).styles({ "plain" });
    node("threshold").dir(D::row).fixed(68, 0).padding(0).knob(56)
        .parameters({ "aloft.attack.threshold" }).styles({ "plain" });
    node("attack").dir(D::row).fixed(68, 0).padding(0).knob(56)
        .parameters({ "aloft.attack.cooldown" }).styles({ "plain" });
    node("live").dir(D::row).weight(1).padding(0).view("aloft.input").styles({ "lightPane" });
    node("freeze").dir(D::row).padding(0).button(100, 76)
        .parameters({ "aloft.freeze" }).styles({ "idleFreeze" });
    node("release").dir(D::row).padding(0).button(76, 76)
        .parameters({ "aloft.release" }).styles({ "idleFreeze" });

    node("controls").dir(D::row).weight(1).padding(0).children({ "controlStack" }).styles({ "plain" });
    node("controlStack").dir(D::column).weight(3).padding(0).gap(8)
        .children({ "playRow", "spaceRow", "timeRow" }).styles({ "plain" });

    // Weight 1.25 against the other two rows' 1 each; its four children each have weight 1 under a
    // knob size of 88.
    node("playRow").dir(D::row).weight(1.25f).padding(10).gap(8).knob(88)
        .children({ "grainPosition", "grainLength", "grainRate", "grainReverse" }).title("Grain")
        .styles({ "box", "grainKnobs" });
    node("grainPosition").dir(D::row).weight(1).padding(0).parameters({ "aloft.grain.position.var" }).styles({ "plain" });
    node("grainLength").dir(D::row).weight(1).padding(0).parameters({ "aloft.grain.length.val" }).styles({ "plain" });
    node("grainRate").dir(D::row).weight(1).padding(0).parameters({ "aloft.grain.pitch.val" }).styles({ "plain" });
    node("grainReverse").dir(D::row).weight(1).padding(0).parameters({ "aloft.grain.reverse" }).styles({ "plain" });

    node("spaceRow").dir(D::row).weight(1).padding(0).gap(8)
        .children({ "grainFilter", "stereo", "cloud" }).styles({ "plain" });
    node("grainFilter").dir(D::column).weight(3).padding(10).gap(5)
        .children({ "filterControls" }).title("Grain Filter").styles({ "box" });
    node("filterControls").dir(D::row).weight(1).padding(0).gap(5).knob(64)
        .children({ "filterCentre", "filterWidth" }).styles({ "plain" });
    node("filterCentre").dir(D::row).weight(1).padding(0).justify(Justify::spaceAround)
        .parameters({ "aloft.filter.frequency.val" }).styles({ "plain" });
    node("filterWidth").dir(D::row).weight(1).padding(0).justify(Justify::spaceAround)
        .parameters({ "aloft.filter.q.val" }).styles({ "plain" });
    // Lists two parameters directly instead of child nodes.
    node("stereo").dir(D::row).weight(3).padding(10).gap(5).knob(64).justify(Justify::spaceAround)
        .parameters({ "aloft.stereo.offset.val", "aloft.stereo.width" }).title("Stereo").styles({ "box" });
    // Names its parameters by the prefix alone; no list and no children are given.
    node("cloud").dir(D::row).weight(4).padding(10).gap(5).knob(64).justify(Justify::spaceAround)
        .prefix("aloft.cloud").title("Cloud").styles({ "box" });

    node("timeRow").dir(D::row).weight(1).padding(0).gap(8)
        .children({ "movement", "capture", "transition", "output" }).styles({ "plain" });
    // The four 64-wide children of movementControls, with gap 0, sum to 256. That is 20 less than
    // this box's 276, or twice its padding of 10.
    node("movement").dir(D::column).fixed(276, 129).padding(10).gap(8)
        .children({ "movementSelector", "movementBody" }).title("Movement").styles({ "box" });
    // Carries two parameters and sits in the box's title band.
    node("movementSelector").dir(D::row).fixed(180, 25).padding(0).button(180, 25)
        .parameters({ "aloft.movement.mode", "aloft.movement.shape" }).inTitleBand()
        .styles({ "waveformStrip", "horizontalSelector" });
    node("movementBody").dir(D::row).weight(1).padding(0).gap(0).children({ "movementControls" }).styles({ "plain" });
    node("movementControls").dir(D::row).weight(1).padding(0).gap(0).knob(56).distribution(Distribution::byJustify)
        .children({ "movementStart", "movementPosition", "movementSpeed", "movementWidth" }).styles({ "plain" });
    node("movementStart").dir(D::row).fixed(64, 0).padding(0).gap(3).parameters({ "aloft.movement.start" }).styles({ "plain" });
    node("movementPosition").dir(D::row).fixed(64, 0).padding(0).gap(3)
        .parameters({ "aloft.movement.target", "aloft.movement.centre" }).styles({ "plain" });
    node("movementSpeed").dir(D::row).fixed(64, 0).padding(0).gap(3)
        .parameters({ "aloft.movement.decay", "aloft.movement.period" }).styles({ "plain" });
    node("movementWidth").dir(D::row).fixed(64, 0).padding(0).gap(3).parameters({ "aloft.movement.width" }).styles({ "plain" });

    // The same arithmetic as Movement: three 56-wide children and two gaps of 8 make 184, which is
    // 204 minus twice the padding of 10. This box also has weight 3.
    node("capture").dir(D::row).weight(3).fixed(204, 0).padding(10).gap(8).knob(56).distribution(Distribution::byJustify)
        .children({ "captureLength", "captureOffset", "captureWait" }).title("Capture").styles({ "box" });
    node("captureLength").dir(D::row).fixed(56, 0).padding(0).parameters({ "aloft.capture.length" }).styles({ "plain" });
    node("captureOffset").dir(D::row).fixed(56, 0).padding(0).parameters({ "aloft.capture.offset" }).styles({ "plain" });
    node("captureWait").dir(D::row).fixed(56, 0).padding(0).parameters({ "aloft.capture.lookahead" }).styles({ "plain" });

    // Uses the same 204 width, padding and three 56-wide children as Capture.
    node("transition").dir(D::row).weight(3).fixed(204, 0).padding(10).gap(8).knob(56).distribution(Distribution::byJustify)
        .children({ "transitionFadeIn", "transitionFreeze", "transitionRelease" }).title("Transition").styles({ "box" });
    node("transitionFadeIn").dir(D::row).fixed(56, 0).padding(0).parameters({ "aloft.transition.fade-in" }).styles({ "plain" });
    node("transitionFreeze").dir(D::row).fixed(56, 0).padding(0).parameters({ "aloft.transition.crossfade" }).styles({ "plain" });
    node("transitionRelease").dir(D::row).fixed(56, 0).padding(0).parameters({ "aloft.transition.fade-out" }).styles({ "plain" });

    // Two 48-wide children and one gap of 8 make 104, which is 124 minus twice the padding of 10.
    node("output").dir(D::row).weight(2).fixed(124, 0).padding(10).gap(8).knob(48).distribution(Distribution::byJustify)
        .children({ "outputMix", "outputLevel" }).title("Outputs").styles({ "box" });
    node("outputMix").dir(D::row).fixed(48, 0).padding(0).parameters({ "common.mix" }).styles({ "plain" });
    node("outputLevel").dir(D::row).fixed(48, 0).padding(0).parameters({ "common.output" }).styles({ "plain" });

    return d;
}

} // namespace

// The function-local static is built on the first call, with the thread-safe initialisation the
// language guarantees. It lives until the program ends, and every caller gets the same document.
const LayoutDocument& aloftLayout()
{
    static const LayoutDocument document = build();
    return document;
}

} // namespace qw::spec::baked
