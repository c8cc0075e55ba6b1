/*
 * Draws the layer memory as a stack of spectra, or in view 1 the input and writing spectra. Each
 * refresh advances a clock that stops while holding and turns each change of the layer serial into
 * a new layer holding a snapshot of the writing spectrum. It then eases the positions and smoothed
 * values and repaints. Each layer's bars decay with its age at the per-band erosion rates.
 */
#include "plugin/ui/sibling/VellumGraph.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qw::ui {

double monotonicMilliseconds()
{
    auto const us = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return (double) us.count() * 0.001;
}

VellumGraph::VellumGraph(qw::dsp::VellumVisualState const& visualState, std::function<double()> timeSource)
    : state(visualState), clock(timeSource ? std::move(timeSource) : std::function<double()>(monotonicMilliseconds))
{
    // Starting from the current serial keeps a layer written before construction from appearing as
    // new.
    lastSerial = state.layerSerial.load(std::memory_order_relaxed);
    lastTime = clock();
    setOpaque(false);
    setInterceptsMouseClicks(false, false);
}

void VellumGraph::refresh()
{
    double const now = clock();
    holding = state.holding.load(std::memory_order_relaxed);
    // Time counts only while not holding, so layer ages freeze during a hold.
    if (! holding)
        elapsed += now - lastTime;
    lastTime = now;

    auto const serial = state.layerSerial.load(std::memory_order_relaxed);
    // A serial that went back only resyncs, and a jump of several adds just one layer.
    if (serial < lastSerial)
    {
        lastSerial = serial;
    }
    else if (serial != lastSerial)
    {
        lastSerial = serial;
        // A full stack drops its oldest layer, at the back. The new layer enters at the front at
        // position −1 and slides down.
        if ((int) layers.size() >= maxLayers)
            layers.pop_back();
        Layer layer;
        for (int j = 0; j < bands; ++j)
            layer.levels[(size_t) j] = loadFinite(state.writingSpectrum[(size_t) j]);
        layer.writtenAt = elapsed;
        layer.position = -1.0f;
        layers.push_front(layer);
    }

    // Each layer eases a quarter of the way to its index per tick: a new layer goes −1, −0.75,
    // −0.5625 toward 0.
    for (size_t i = 0; i < layers.size(); ++i)
        layers[i].position += ((float) i - layers[i].position) * 0.25f;

    for (size_t j = 0; j < (size_t) bands; ++j)
    {
        smoothedInput[j] += (loadFinite(state.inputSpectrum[j]) - smoothedInput[j]) * 0.25f;
        smoothedWriting[j] += (loadFinite(state.writingSpectrum[j]) - smoothedWriting[j]) * 0.25f;
    }
    smoothedMemory += (loadFinite(state.memory) - smoothedMemory) * 0.25f;
    smoothedErase += (loadFinite(state.eraseAmount) - smoothedErase) * 0.25f;
    repaint();
}

double VellumGraph::oldestAgeSeconds() const
{
    return layers.empty() ? 0.0 : (elapsed - layers.back().writtenAt) / 1000.0;
}

void VellumGraph::paintContent(juce::Graphics& g, juce::Rectangle<float> r)
{
    if (view == 1)
        paintSpectrum(g, r);
    else
        paintLayers(g, r);
}

void VellumGraph::paint(juce::Graphics& g)
{
    auto const b = getLocalBounds().toFloat();
    float const x = b.getX(), y = b.getY(), W = b.getWidth(), H = b.getHeight();
    auto const P = plotArea();
    if (P.isEmpty())
        return;

    paintGrid(g, P);

    auto const Pi = roundedArea(P);
    // The content is drawn into the glow first, then sharp over it, clipped to the rounded plot.
    drawGlow(g, Pi, [&](juce::Graphics& glowGraphics) { paintContent(glowGraphics, P); });
    {
        juce::Graphics::ScopedSaveState saved(g);
        g.reduceClipRegion(Pi);
        paintContent(g, P);
    }

    if (smoothedErase > 0.05f)
    {
        // Dims the plot while erasing, reaching half opacity at an erase amount of 1.
        g.setColour(background.withAlpha(0.5f * std::min(1.0f, smoothedErase)));
        g.fillRect(P);
    }

    auto const font = scaledAxisFont();
    g.setFont(font);
    g.setColour(palette.axisLabel);
    static juce::String const labels[] = { "50 Hz", juce::String::fromUTF8("16 kHz") };
    static float const frequencies[] = { 50.0f, 16000.0f };
    for (int i = 0; i < 2; ++i)
    {
        float const lw = font.getStringWidthFloat(labels[i]) + 4.0f;
        // The axis is logarithmic from 20 Hz over three decades: 50 Hz sits at 0.13 of the width
        // and 16 kHz at 0.97. Each label is then kept inside the pane.
        float const centre = P.getX() + P.getWidth() * std::log(frequencies[i] / 20.0f) / std::log(1000.0f);
        float const left = juce::jlimit(x, std::max(x, x + W - lw), centre - lw * 0.5f);
        g.drawText(labels[i], juce::Rectangle<float>(left, P.getBottom(), lw, std::max(0.0f, y + H - P.getBottom())),
                   juce::Justification::centred, false);
    }

    if (view != 1)
    {
        if (layers.size() > 1)
        {
            static juce::String const minus = juce::String::fromUTF8("\xe2\x88\x92");
            g.drawText(minus + juce::String(oldestAgeSeconds(), 1) + " s",
                       juce::Rectangle<float>(P.getX() + 3.0f, P.getY() + 1.0f, std::max(0.0f, P.getWidth() - 6.0f),
                                              std::max(0.0f, P.getHeight() - 2.0f)),
                       juce::Justification::bottomRight, false);
        }
        g.setColour(palette.event);
        g.drawText("now", juce::Rectangle<float>(x, y, std::max(0.0f, W - 14.0f), std::max(0.0f, P.getY() + font.getHeight() - y)),
                   juce::Justification::topRight, false);
    }
}

void VellumGraph::paintLayers(juce::Graphics& g, juce::Rectangle<float> r)
{
    float const rh = r.getHeight() / (float) maxLayers;
    float const bw = r.getWidth() / (float) bands;
    float const memory = std::max(0.1f, smoothedMemory);
    std::array<float, bands> amp {};

    // Oldest first, from the back, so the newest layer at the front is painted last and on top.
    for (auto it = layers.rbegin(); it != layers.rend(); ++it)
    {
        auto const& L = *it;
        bool const newest = it == std::prev(layers.rend());
        float const baseline = r.getY() + (1.0f + L.position) * rh;
        // At 2 s old, with memory 4 s and rate 1, k = −0.5 and a level keeps exp(−0.5) ≈ 0.61. The
        // 0.1 s floor on memory bounds k.
        double const k = -((elapsed - L.writtenAt) / 1000.0) / memory;
        for (size_t j = 0; j < (size_t) bands; ++j)
            amp[j] = (float) (L.levels[j] * std::exp(loadFinite(state.erosionRates[j]) * k));

        auto const addBands = [&](float f) {
            scratch.clear();
            for (int j = 0; j < bands; ++j)
            {
                float const a = amp[(size_t) j];
                // The negated test also skips NaN.
                if (! (a >= 0.02f))
                    continue;
                // A bar taller than the space above its baseline is clipped to the
                // same picture; the cap keeps absurd levels out of the rasteriser.
                float const hgt = std::min(a * rh * 0.92f * f, baseline - r.getY() + 2.0f * rh);
                scratch.addRectangle(r.getX() + (float) j * bw, baseline - hgt, std::max(0.5f, bw - 1.0f), hgt);
            }
        };

        // While holding, the newest layer is only outlined, once, at half alpha, with no soft
        // edge.
        if (newest && holding)
        {
            addBands(1.0f);
            g.setColour(palette.event.withAlpha(0.5f));
            g.strokePath(scratch, juce::PathStrokeType(1.0f));
            continue;
        }
        auto const colour = newest ? palette.event : palette.material;
        // Older layers fade with position, from 0.72 at row 0 down to the 0.07 floor at row 9.
        float const a = newest ? 0.95f : std::max(0.07f, (1.0f - L.position / 9.0f) * 0.72f);
        for (auto const& pass : softEdge())
        {
            addBands(pass.scale);
            g.setColour(colour.withAlpha((juce::uint8) std::lround(juce::jlimit(0.0f, 1.0f, a * pass.opacity) * 255.0f)));
            g.fillPath(scratch);
        }
    }
}

void VellumGraph::paintSpectrum(juce::Graphics& g, juce::Rectangle<float> r)
{
    float const bw = r.getWidth() / (float) bands;
    float const bottom = r.getY() + r.getHeight();
    for (auto const& pass : softEdge())
    {
        scratch.clear();
        // The writing spectrum is a closed area through each band's centre, its heights scaled by
        // the pass and clamped to the plot.
        scratch.startNewSubPath(r.getX(), bottom);
        for (int j = 0; j < bands; ++j)
            scratch.lineTo(((float) j + 0.5f) * bw + r.getX(),
                           bottom - juce::jlimit(0.0f, 1.0f, smoothedWriting[(size_t) j] * pass.scale) * r.getHeight());
        scratch.lineTo(r.getX() + r.getWidth(), bottom);
        scratch.closeSubPath();
        g.setColour(palette.computed.withAlpha(0.45f * pass.opacity));
        g.fillPath(scratch);
    }
    scratch.clear();
    // The input spectrum goes on top as an open line through the same band centres.
    for (int j = 0; j < bands; ++j)
    {
        juce::Point<float> const p(((float) j + 0.5f) * bw + r.getX(),
                                   bottom - juce::jlimit(0.0f, 1.0f, smoothedInput[(size_t) j]) * r.getHeight());
        if (j == 0)
            scratch.startNewSubPath(p);
        else
            scratch.lineTo(p);
    }
    g.setColour(palette.material.withAlpha(0.85f));
    g.strokePath(scratch, juce::PathStrokeType(1.2f));
}

}
