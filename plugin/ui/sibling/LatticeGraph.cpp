/*
 * Animates the lattice state on each refresh and draws it. refresh() reads levels, input shares,
 * delays and route weights, eases each toward its new value by a quarter per call, and schedules
 * pulses per route. paint() then draws a guide ring and the knot of node discs and route curves,
 * once through the glow and once clipped. Route index c = a + 12 * b pairs node a with node b; b's
 * delay sets the pulse's travel time, and b's blend decides between pulses and steady brightness.
 * paintKnot records each node's circle in nodeRects, which hitTest reads, so hits land only after
 * a paint.
 */
#include "plugin/ui/sibling/LatticeGraph.h"

#include <algorithm>
#include <cmath>

namespace qw::ui {

namespace {

// Cubic Bézier in Bernstein form: t = 0 gives P[0] and t = 1 gives P[3].
juce::Point<float> bezier(std::array<juce::Point<float>, 4> const& P, float t)
{
    float const u = 1.0f - t;
    return P[0] * (u * u * u) + P[1] * (3.0f * u * u * t) + P[2] * (3.0f * u * t * t) + P[3] * (t * t * t);
}

}

LatticeGraph::LatticeGraph(qw::dsp::LatticeVisualState const& visualState) : state(visualState)
{
    setTooltip(juce::translate("Dot: input; ring: feedback. Their areas show the input and feedback proportions. "
                               "Size and brightness show the band level."));
    // Not opaque because paint fills no background; only the ring and the knot are drawn.
    setOpaque(false);
    setInterceptsMouseClicks(true, false);
}

float LatticeGraph::norm(float v)
{
    // The negated comparison also sends NaN to 0. Example: v = 0.001 (−60 dB) gives (−60 + 84) /
    // 84 ≈ 0.29.
    if (! (v > 0.0f))
        return 0.0f;
    return (20.0f * std::log10(v) + 84.0f) / 84.0f;
}

// Clears the pulses, schedule and steady level of routes 12 * node to 12 * node + 11, the ones
// that take this node's delay, so pulses timed with an old delay do not run on.
void LatticeGraph::resetRoutesInto(int node)
{
    for (int c = 12 * node; c < 12 * node + 12; ++c)
    {
        pulses[(size_t) c].fill(Pulse {});
        nextPulse[(size_t) c] = 0.0;
        routeLevel[(size_t) c] = 0.0f;
    }
}

void LatticeGraph::refresh()
{
    double const now = finiteOrZero(state.time.load(std::memory_order_relaxed));
    auto const gen = state.generation.load(std::memory_order_relaxed);
    // A clock that ran backwards or a new generation means the state restarted: all pulses and
    // route levels are dropped, and the frame estimate starts again at 60 per second.
    if (now < lastTime || gen != lastGeneration)
    {
        for (auto& slots : pulses)
            slots.fill(Pulse {});
        nextPulse.fill(0.0);
        routeLevel.fill(0.0f);
        frameInterval = 1.0f / 60.0f;
    }
    else if (now > lastTime)
    {
        // The frame interval eases toward the time step, clamped to 1/240..0.25 s, so one stall
        // does not swing it at once; equal times leave it unchanged.
        frameInterval += (juce::jlimit(1.0f / 240.0f, 0.25f, (float) (now - lastTime)) - frameInterval) * 0.25f;
    }
    lastGeneration = gen;
    lastTime = now;

    for (size_t n = 0; n < (size_t) nodes; ++n)
    {
        float const level = loadFinite(state.level[n]);
        levelDb[n] += (juce::jlimit(0.0f, 1.0f, norm(level)) - levelDb[n]) * 0.25f;
        // The soft level saturates: 0.025 gives 0.5 and 1 gives about 0.98.
        float const s = level > 0.0f ? level / (level + 0.025f) : 0.0f;
        levelSoft[n] += (finiteOrZero(s) - levelSoft[n]) * 0.25f;
        input[n] += (juce::jlimit(0.0f, 1.0f, loadFinite(state.input[n])) - input[n]) * 0.25f;
        float const d = loadFinite(state.delay[n]);
        // Any change of delay restarts the routes into this node.
        if (std::abs(d - delay[n]) > 1.0e-6f)
        {
            resetRoutesInto((int) n);
            delay[n] = d;
        }
        // f falls by 0.5 for each frame in half the delay, then smoothstep shapes it. At 60 frames
        // per second, a 1/15 s delay (two frames in half) gives f = 1 and a steady route; 0.1 s
        // gives f = 0.5 and blend 0.5; from 4/30 s up the blend is 0 and only pulses show.
        float const f = (4.0f - delay[n] * 0.5f / frameInterval) * 0.5f;
        blend[n] = f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f * f * (3.0f - 2.0f * f);
    }

    for (size_t c = 0; c < (size_t) routes; ++c)
        routeWeight[c] += (juce::jlimit(0.0f, 1.0f, loadFinite(state.routeWeight[c])) - routeWeight[c]) * 0.25f;

    for (int c = 0; c < routes; ++c)
    {
        int const b = c / 12;
        float const d = delay[(size_t) b];
        float const amp = loadFinite(state.routeAmplitude[(size_t) c]);
        auto& level = routeLevel[(size_t) c];
        // The steady level eases toward 0.32 of the normalised amplitude, capped at 1; with no
        // amplitude or delay it keeps its value.
        if (amp > 0.0f && d > 0.0f && norm(amp) > 0.0f)
            level += (0.32f * std::min(1.0f, norm(amp)) - level) * 0.25f;
        // A new pulse starts every half delay and stays visible for up to 1.16 delays, so at most
        // three are live at once. It overwrites the slot with the earliest start, and the default
        // start of −10 makes unused slots go first.
        if (d > 0.0f && amp > 1.0e-12f && nextPulse[(size_t) c] <= now)
        {
            auto& slots = pulses[(size_t) c];
            size_t oldest = 0;
            if (slots[1].start < slots[0].start)
                oldest = 1;
            if (slots[2].start < slots[oldest].start)
                oldest = 2;
            slots[oldest] = Pulse { now, (double) d, amp };
            nextPulse[(size_t) c] = now + d * 0.5;
        }
    }
    repaint();
}

// Brightness of route a→b at curve parameter t (0 at a, 1 at b). Each pulse sits at its elapsed
// fraction of its duration and lights a raised-cosine window of half-width 0.16 there, scaled by
// its clamped level. Example: a pulse half way through lights t = 0.5 fully and t = 0.58 at half.
// The pulse sum is then blended toward routeLevel by b's blend.
float LatticeGraph::pulseLevel(int a, int b, float t) const
{
    int const c = a + 12 * b;
    float const e = blend[(size_t) b];
    if (e >= 1.0f)
        return routeLevel[(size_t) c];
    float m = 0.0f;
    for (auto const& pulse : pulses[(size_t) c])
    {
        float const p = t - (float) ((lastTime - pulse.start) / pulse.duration);
        if (std::abs(p) < 0.16f)
            m += (0.5f * std::cos(juce::MathConstants<float>::pi * p / 0.16f) + 0.5f)
                 * juce::jlimit(0.0f, 1.0f, norm(pulse.level));
    }
    return (routeLevel[(size_t) c] - m) * e + m;
}

std::pair<bool, float> LatticeGraph::connectionShown(int a, int b) const
{
    int const c = a + 12 * b;
    if (blend[(size_t) b] > 0.0f && routeLevel[(size_t) c] > 1.0e-5f)
        return { true, routeLevel[(size_t) c] };
    double const now = lastTime;
    for (auto const& pulse : pulses[(size_t) c])
        if (now >= pulse.start && now - pulse.start < 1.16 * pulse.duration && pulse.level > 0.0f && norm(pulse.level) > 0.0f)
            return { true, norm(pulse.level) };
    float m = routeWeight[(size_t) c] * levelDb[(size_t) a];
    if (a != b)
    {
        if (m <= 1.0e-5f)
            return { false, 0.0f };
        m = std::max(m, routeWeight[(size_t) (b + 12 * a)] * levelDb[(size_t) b]);
    }
    if (m > 0.025f)
        return { true, m };
    return { false, 0.0f };
}

void LatticeGraph::strokeConnection(juce::Graphics& g, int a, int b, std::array<juce::Point<float>, 4> const& P)
{
    auto const w = [&](int x, int y) { return routeWeight[(size_t) (x + 12 * y)] * levelDb[(size_t) x]; };
    // Resting alpha comes from the route weights, with both directions summed between two nodes.
    float const base = a != b ? (w(a, b) + w(b, a)) * 0.03f + 0.015f : w(a, a) * 0.03f + 0.015f;
    auto const colour = palette.computed.brighter(0.35f);
    auto from = bezier(P, 0.0f);
    // Draws 16 straight segments, each lit by the pulse level at its midpoint. The reverse route's
    // pulses run the other way along the same curve, hence 1 − t. Thickness grows from 0.8 to 4 as
    // q reaches 1.
    for (int j = 1; j <= 16; ++j)
    {
        auto const to = bezier(P, (float) j / 16.0f);
        float const t = (float) j / 16.0f - 1.0f / 32.0f;
        float q = pulseLevel(a, b, t);
        if (a != b)
            q += pulseLevel(b, a, 1.0f - t);
        float const alpha = std::min(1.0f, 0.85f * q + base);
        float const thickness = q < 1.0f ? 0.8f + 3.2f * q : 4.0f;
        g.setColour(colour.withAlpha(alpha > 0.0f ? alpha : 0.0f));
        g.drawLine(juce::Line<float>(from, to), thickness);
        from = to;
    }
}

void LatticeGraph::paintKnot(juce::Graphics& g, juce::Rectangle<float> r)
{
    float const R = 0.42f * std::min(r.getWidth(), r.getHeight());
    auto const c = r.getCentre();
    std::array<juce::Point<float>, nodes> at {};
    for (int n = 0; n < nodes; ++n)
    {
        // Nodes are 30° apart on a circle of 0.42 of the shorter side, the first half a step round
        // from straight down (y grows downward), so the first and last flank the bottom.
        float const theta = juce::degreesToRadians(((float) n + 0.5f) * 30.0f + 90.0f);
        at[(size_t) n] = c + juce::Point<float>(std::cos(theta), std::sin(theta)) * R;
    }

    // Each unordered pair is visited once (k ≤ j), and the diagonal gives the self-loops. A pair
    // is drawn if either direction is shown, as one curve from k to j.
    for (int j = 0; j < nodes; ++j)
        for (int k = 0; k <= j; ++k)
        {
            if (! connectionShown(k, j).first && ! connectionShown(j, k).first)
                continue;
            std::array<juce::Point<float>, 4> P;
            auto const node = at[(size_t) k];
            if (k != j)
            {
                // This is the quadratic through a control point pulled 60% from the chord's middle
                // toward the centre, written as a cubic with inner points two thirds of the way to
                // Q.
                auto const P0 = node, P3 = at[(size_t) j];
                auto const mid = (P0 + P3) * 0.5f;
                auto const Q = mid + (c - mid) * 0.6f;
                P = { P0, P0 + (Q - P0) * (2.0f / 3.0f), P3 + (Q - P3) * (2.0f / 3.0f), P3 };
            }
            else
            {
                // u points from the node to the centre. The loop leaves 6 units either side of the
                // node and swings out 32 units beyond the ring, 26 units to each side.
                auto const u = R > 0.0f ? (c - node) / R : juce::Point<float>();
                auto const o = node - u * 32.0f;
                juce::Point<float> const n(-u.y, u.x);
                P = { node + n * 6.0f, o + n * 26.0f, o - n * 26.0f, node - n * 6.0f };
            }
            strokeConnection(g, k, j, P);
        }

    for (size_t n = 0; n < (size_t) nodes; ++n)
    {
        float const L = levelSoft[n];
        float const D = 16.0f * L + 8.0f;
        auto const circle = juce::Rectangle<float>(D, D).withCentre(at[n]);
        // Diameter runs from 8 to 24 with the soft level. Each circle is stored for hitTest before
        // the early exit for quiet nodes.
        nodeRects[n] = circle;
        if (L < 0.02f)
        {
            g.setColour(palette.material.withAlpha(0.25f));
            g.drawEllipse(circle, 0.7f);
            continue;
        }
        float const F = 0.9f * L * L + 0.1f;
        g.setColour(palette.computed.withAlpha(F));
        g.fillEllipse(circle);
        // A dot diameter of sqrt(input) · D makes its area the input share of the disc; input 0.25
        // gives a dot half as wide.
        float const dot = std::sqrt(std::max(0.0f, input[n])) * D;
        g.setColour(palette.material.withAlpha(F));
        g.fillEllipse(juce::Rectangle<float>(dot, dot).withCentre(at[n]));
    }
}

juce::Rectangle<float> LatticeGraph::knotArea() const
{
    auto const b = getLocalBounds().toFloat();
    float const w = b.getWidth() - 48.0f, h = b.getHeight() - 48.0f;
    // A 24-unit margin on each side, with the square centred in what remains; the negated test
    // also catches NaN sizes.
    if (! (w > 0.0f && h > 0.0f))
        return {};
    float const S = std::min(w, h);
    return { b.getX() + 24.0f + w / 2.0f - S / 2.0f, b.getY() + 24.0f + h / 2.0f - S / 2.0f, S, S };
}

void LatticeGraph::paint(juce::Graphics& g)
{
    auto const Q = knotArea();
    if (! (Q.getWidth() > 1.0f))
        return;
    float const S = Q.getWidth();

    scratch.clear();
    // Guide ring at the node radius: 330° from 13π/12 to 35π/12, clockwise from twelve o'clock,
    // leaving a 30° opening at the bottom where the node sequence starts and ends.
    scratch.addCentredArc(Q.getCentreX(), Q.getCentreY(), 0.42f * S, 0.42f * S, 0.0f,
                          13.0f * juce::MathConstants<float>::pi / 12.0f, 35.0f * juce::MathConstants<float>::pi / 12.0f,
                          true);
    g.setColour(palette.grid);
    g.strokePath(scratch, juce::PathStrokeType(0.8f));

    auto const Qi = roundedArea(Q);
    // The knot is painted twice, into the glow and then clipped to the rounded area; both passes
    // rewrite nodeRects with the same circles.
    drawGlow(g, Qi, [&](juce::Graphics& glowGraphics) { paintKnot(glowGraphics, Q); });
    juce::Graphics::ScopedSaveState saved(g);
    g.reduceClipRegion(Qi);
    paintKnot(g, Q);
}

// Only points inside a node circle count. Before the first paint every rect is empty and nothing
// hits, so clicks elsewhere go to whatever lies below.
bool LatticeGraph::hitTest(int x, int y)
{
    juce::Point<float> const p((float) x, (float) y);
    for (auto const& r : nodeRects)
        if (r.getWidth() > 0.0f && p.getDistanceFrom(r.getCentre()) <= r.getWidth() * 0.5f)
            return true;
    return false;
}

}
