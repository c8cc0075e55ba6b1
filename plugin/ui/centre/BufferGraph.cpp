/*
 * Paints one bank of the engine's visual state as a graph: either the live input levels from the
 * ring or the frozen captured bank. It adds a time axis, level lines, overlays and movement
 * markers, and repaints only what changed. refresh() reads the engine, sets the time window and
 * calls repaintChanges(). That takes a new snapshot into `next`, compares it with `shown` through
 * generation counters and dirty column spans, swaps the two, and asks for a whole or partial
 * repaint. paint() draws from `shown`: the still layers, straight or from a plate image kept with
 * the underlay's pixels, then overlays, ticks and labels. The axis drawing and its label texts are
 * rebuilt only when the area or window they were made for changes.
 */
#include "plugin/ui/centre/BufferGraph.h"

#include "plugin/ui/centre/BufferSources.h"
#include "plugin/ui/OnScreen.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qw::ui {

namespace {

using detail::CapturedSource;

// Every engine atomic here is loaded with relaxed order, so values read one after another may come
// from different engine updates.
constexpr auto relaxed = std::memory_order_relaxed;

// A clamp that tolerates bounds in either order (lo wins), since the
// engine's lengths may meet a stale origin for one block.
float limit(float v, float lo, float hi)
{
    // With lo 4 and hi 3, a v of 5 gives min 3 and then max 4, which is lo.
    return std::max(lo, std::min(v, hi));
}

// How many of the 512 columns of the captured bank hold copied audio.
int validColumnsFor(qw::dsp::AloftVisualSource const& source)
{
    auto const& state = *source.visualState();
    float const seconds = state.captureSeconds.load(relaxed);
    // A capture length at or under a microsecond, NaN included, counts as fully copied.
    if (! (seconds > 1e-6f))
        return CapturedSource::kColumns;
    // For example, 1.5 s copied of 3 s gives 0.5, and floor(0.5 * 512) gives 256 columns; a
    // negative fraction gives none and one above 1 gives all.
    float const f = state.copiedSeconds.load(relaxed) / seconds;
    if (f < 0.0f)
        return 0;
    if (f > 1.0f)
        return CapturedSource::kColumns;
    return std::clamp(static_cast<int>(std::floor(f * CapturedSource::kColumns)), 0, CapturedSource::kColumns);
}

// A round step of the time axis near v: 1, 2 or 5 times a power of ten,
// with the power of ten of its leading digit.
struct Step
{
    double seconds;
    int exponent;
};

// Worked cases: 0.3 gives e -1, p 0.1, m 3, so the step is 0.5 with exponent -1; 0.07 gives m 7,
// so the step is 0.1 with exponent -1. Inputs below 1e-6 are raised to it first.
Step niceStep(double v)
{
    v = std::max(v, 1e-6);
    int const e = static_cast<int>(std::floor(std::log10(v)));
    double const p = std::pow(10.0, e);
    double const m = v / p;
    // The slack keeps a value already on a round step, such as 2 that log10 and pow turn into
    // 2.0000000001, on that step instead of jumping to the next.
    constexpr double slack = 1e-9;
    if (m <= 1.0 + slack)
        return { p, e };
    if (m <= 2.0 + slack)
        return { 2.0 * p, e };
    if (m <= 5.0 + slack)
        return { 5.0 * p, e };
    return { 10.0 * p, e + 1 };
}

// A whole number, rounded half away from zero (-6.5 gives "-7").
juce::String wholeNumberText(double v)
{
    return juce::String(static_cast<juce::int64>(std::llround(v)));
}

// Tick labels carry the decimals their step needs, so ticks 0.02 s apart
// never all read "0.0 s".
juce::String timeLabel(double t, int decimals)
{
    return (decimals > 0 ? juce::String(t, decimals) : wholeNumberText(t)) + " s";
}

// A theme token is outside input: a runaway tick count is cut off.
constexpr long kMaxTicks = 4096;

}

// Both snapshots read the same engine; `shown` takes one at once so paint has state before the
// first refresh, with the flag true only for the input bank.
BufferGraph::BufferGraph(qw::dsp::AloftVisualSource const& engine, Bank kind, std::unique_ptr<BufferRenderer> r)
    : AloftSubgraph(engine), bank(kind), renderer(std::move(r)), shown(std::make_unique<VisualSnapshot>(engine)),
      next(std::make_unique<VisualSnapshot>(engine))
{
    // The component does not promise to cover its bounds; opaqueArea() gives the parts it does
    // cover.
    setOpaque(false);
    setInterceptsMouseClicks(true, false);
    shown->take(bank == Bank::input);
}

BufferGraph::~BufferGraph()
{
    // Any overlay drag and pane drag are ended before the graph goes away.
    overlayDrag.end();
    paneRelease();
}

juce::Rectangle<float> BufferGraph::drawArea() const
{
    // Insets 2 px on every side and never yields a negative size; 100 x 50 bounds give (2, 2, 96,
    // 46).
    auto const b = getLocalBounds().toFloat();
    return { b.getX() + 2.0f, b.getY() + 2.0f, std::max(0.0f, b.getWidth() - 4.0f), std::max(0.0f, b.getHeight() - 4.0f) };
}

bool BufferGraph::plateWanted() const
{
    // A plate is worth keeping only when something is captured, an underlay exists, and the
    // renderer is absent, hidden, or keeps its own picture between paints.
    return hasCapture && underlay != nullptr && (renderer == nullptr || ! showRenderer || renderer->keepsItsPicture());
}

BufferGraph::PlateKey BufferGraph::plateKey() const
{
    // Everything the plate's pixels depend on: position in the parent, the window, the shown
    // renderer's picture generation (0 when it is not shown), the theme generation and the
    // underlay's generation.
    return { getBoundsInParent(), window.spanSeconds, window.liveAnchor, window.originSeconds,
             renderer != nullptr && showRenderer ? renderer->pictureGeneration() : 0, generations.theme,
             underlay != nullptr ? underlay->generation() : 0 };
}

bool BufferGraph::plateHolds() const
{
    if (! plateWanted() || ! plate.isValid())
        return false;
    auto const key = plateKey();
    // An underlay generation of 0 never counts as holding, so such a plate is never reused.
    return key.underlay != 0 && key == plateMadeFor;
}

bool BufferGraph::remakePlate(juce::Rectangle<float> area)
{
    // The plate is made only from an RGB underlay exactly the component's size; any other image
    // clears the plate and returns false. paintStillLayers needs timeAxis, so this runs only after
    // paint has built it.
    auto const under = underlay->pixels(getBoundsInParent());
    if (! under.isValid() || under.getFormat() != juce::Image::RGB || under.getBounds() != getLocalBounds())
    {
        plate = {};
        return false;
    }
    // The image is reused while its size is unchanged, and is only drawn over.
    if (! plate.isValid() || plate.getBounds() != under.getBounds())
        plate = juce::Image(juce::Image::RGB, under.getWidth(), under.getHeight(), false, juce::SoftwareImageType());
    {
        // The inner block ends the Graphics on the plate before the key is stored, so the plate is
        // finished when it is marked as made.
        juce::Graphics g(plate);
        g.drawImageAt(under, 0, 0);
        paintStillLayers(g, area);
    }
    plateMadeFor = plateKey();
    return plateMadeFor.underlay != 0;
}

juce::Rectangle<int> BufferGraph::opaqueArea() const
{
    // A holding plate carries the underlay's RGB pixels, so it covers the whole bounds.
    if (plateHolds())
        return getLocalBounds();
    if (! hasCapture || ! showRenderer || renderer == nullptr || ! renderer->paintsOpaque())
        return {};
    auto const area = drawArea();
    auto const pixels = area.toNearestInt();
    // Otherwise only an opaque renderer over a draw area on whole pixels counts; 100 x 50 bounds
    // give (2, 2, 96, 46) exactly, while a fractional area gives nothing.
    if (! (area.getWidth() > 1.0f && area.getHeight() > 1.0f) || pixels.toFloat() != area)
        return {};
    return pixels;
}

float BufferGraph::parameterValue(juce::String const& id) const
{
    // Without a gesture source every parameter reads as 0.
    if (gesture == nullptr)
        return 0.0f;
    return gesture->valueAtProportion(id, gesture->proportion(id));
}

float BufferGraph::xOfTime(juce::Rectangle<float> area, TimeWindow const& w, float t)
{
    // With span 4 and origin 1, t -1 maps to the left edge and t 3 to the right; times outside are
    // pinned to the edges, and a zero or NaN span gives the left edge.
    if (! (w.spanSeconds > 0.0f))
        return area.getX();
    return area.getX() + area.getWidth() * std::clamp((w.originSeconds + t) / w.spanSeconds, 0.0f, 1.0f);
}

// The inverse of makeLevelLines' square-root scale: the height fraction f stands for a gain of f
// squared, so f 0.5 gives 0.25, about -12 dB. Below the area or NaN gives -100, above it gives 0,
// and the result never goes below -100.
float BufferGraph::levelOfY(juce::Rectangle<float> area, float y)
{
    float const h = area.getHeight();
    if (h <= 0.0f)
        return -100.0f;
    float const f = (area.getBottom() - y) / h;
    if (! (f >= 0.0f))
        return -100.0f;
    if (f > 1.0f)
        return 0.0f;
    float const squared = f * f;
    if (squared <= 0.0f)
        return -100.0f;
    float const db = 20.0f * std::log10(squared);
    return db > -100.0f ? db : -100.0f;
}

TimeAxisDrawing BufferGraph::makeTimeAxis(juce::Rectangle<float> area, TimeWindow const& shown)
{
    TimeAxisDrawing d;
    d.font = scaledAxisFont();
    float const bottom = area.getBottom();
    // The label band is the font height plus 4.9 px, never under 11.2 px.
    d.labelTop = bottom - std::max(d.font.getHeight() + 4.9f, 11.2f);
    d.strokeWidth = Theme::scalarOr("grid.strokeWidth", 0.6f);
    d.minorLength = Theme::scalarOr("grid.minorLength", 3.0f) * 0.7f;
    d.minorAlpha = Theme::scalarOr("grid.minorAlpha", 0.45f);

    auto const& scalars = Theme::sharedTokens().scalars;
    int divisions = 5;
    if (auto const it = scalars.find("grid.divisions"); it != scalars.end())
        divisions = it->second > 1.0f ? static_cast<int>(std::min(it->second, 1000.0f)) : 1;

    double const span = shown.spanSeconds;
    double const origin = shown.originSeconds;
    auto const step = niceStep(span / divisions);
    double const s = step.seconds;
    int const decimals = std::max(0, -step.exponent);

    // Example: span 3 s and 5 divisions give 0.6, so a 1 s step with no decimals. With origin 1,
    // first is ceil(-1.0001), -1, and last is floor(2.0001), 2, so ticks fall at -1, 0, 1 and 2 s.
    // The 0.0001 keeps ticks that lie on an edge despite rounding.
    auto const first = static_cast<long>(std::ceil(-origin / s - 0.0001));
    auto last = static_cast<long>(std::floor((span - origin) / s + 0.0001));
    // Clamping from first keeps the count between 1 and 4097 ticks.
    last = std::clamp(last, first, first + kMaxTicks);
    for (long k = first; k <= last; ++k)
    {
        double const t = static_cast<double>(k) * s;
        d.majorX.push_back(xOfTime(area, shown, static_cast<float>(t)));
        // When liveAnchor is 1, the tick at zero gets an empty label.
        d.labels.push_back(shown.liveAnchor == 1 && std::abs(t) < 0.0001 ? juce::String() : timeLabel(t, decimals));
    }

    // The token is clamped to 0..1000 and truncated, and minor ticks are added only for 2 or more
    // per step.
    int const n = static_cast<int>(std::clamp(Theme::scalarOr("grid.minorTicks", 0.0f), 0.0f, 1000.0f));
    if (n > 1)
    {
        // With a 1 s step and n 4, minor ticks come every 0.25 s.
        double const m = s / n;
        auto const from = static_cast<long>(std::ceil(-origin / m - 0.0001));
        auto to = static_cast<long>(std::floor((span - origin) / m + 0.0001));
        to = std::min(to, from + kMaxTicks);
        for (long i = from; i <= to; ++i)
            if (i % n != 0)
                d.minorX.push_back(xOfTime(area, shown, static_cast<float>(static_cast<double>(i) * m)));
    }
    return d;
}

std::vector<LevelLine> BufferGraph::makeLevelLines(juce::Rectangle<float> area)
{
    // The theme's list, when present, replaces these defaults entirely.
    std::vector<float> levels { -6.0f, -12.0f, -24.0f };
    auto const& lists = Theme::sharedTokens().numberLists;
    if (auto const it = lists.find("grid.levelsDb"); it != lists.end())
        levels = it->second;
    std::vector<LevelLine> lines;
    for (float const L : levels)
    {
        if (! std::isfinite(L))
            continue;
        float const a = L > -100.0f ? std::min(1.0f, std::sqrt(std::pow(10.0f, L / 20.0f))) : 0.0f;
        lines.push_back({ area.getBottom() - area.getHeight() * a, wholeNumberText(L) + " dB" });
    }
    return lines;
}

void BufferGraph::setRenderer(std::unique_ptr<BufferRenderer> r)
{
    // The new renderer gets the theme before it is installed, so its first prepare already has the
    // palette.
    if (r != nullptr)
        r->setVisualTheme(palette, background);
    // Read before hasCapture is reset below; only a frozen bank that held a capture is refilled at
    // once, and the input bank refills on the next refresh.
    bool const refill = hasCapture && bank == Bank::frozen;
    renderer = std::move(r);
    hasCapture = false;
    ++generations.data;
    repaint();
    if (! refill || renderer == nullptr)
        return;
    fillWhole(source->captureGeneration(), validColumnsFor(*source));
}

void BufferGraph::fillWhole(int generation, int validColumns)
{
    auto& target = *renderer;
    // prepare runs while the captured bank is held; commit happens only once it is released and
    // the read has succeeded.
    bool const held = source->readCapturedBank([&target, validColumns](qw::dsp::CapturedBankView const& view) {
        CapturedSource const captured(view, validColumns);
        target.prepare(captured);
    });
    if (! held)
    {
        // A read that could not hold the bank leaves the capture fields as they were, so after
        // setRenderer hasCapture stays false and the frozen branch of refresh() tries the whole
        // fill again.
        target.discardPending();
        return;
    }
    target.commit();
    capturedGeneration = generation;
    capturedColumns = validColumns;
    hasCapture = true;
}

bool BufferGraph::movementDragMayContinue() const
{
    // In pane mode 2 a drag may continue only while the rounded mode is 0; in other pane modes
    // only while it is 1.
    auto const m = std::lround(parameterValue(modeId));
    if (paneMode == 2)
        return m == 0;
    return m == 1;
}

void BufferGraph::refresh()
{
    // A pane drag outside pane mode 1 is released once the mode parameter no longer allows it.
    if (paneDrag.active && paneMode != 1 && ! movementDragMayContinue())
        paneRelease();
    // Without a renderer nothing is read and no repaint is asked for.
    if (renderer == nullptr)
        return;

    auto const& state = *source->visualState();
    bool dataChanged = false;
    if (bank == Bank::input && hasCapture && ! showRenderer)
    {
        // The levels are not shown: the ring is read again when they are.
    }
    else if (bank == Bank::input)
    {
        // An unchanged ring gives the picture already shown.
        std::array<float, 2000> ring;
        source->readLiveRing(ring);
        // std::array compares every element, so a ring equal to the one shown prepares nothing.
        if (! hasCapture || ring != shownRing)
        {
            detail::LiveSource const live(ring);
            renderer->prepare(live);
            renderer->commit();
            // A changed ring counts as a data change only the first time or while the levels are
            // shown.
            dataChanged = ! hasCapture || showRenderer;
            hasCapture = true;
            shownRing = ring;
        }
    }
    else if (state.freezeState.load(relaxed) != 0)
    {
        // The window follows the capture: a span of at least 1 ms and an origin kept within [0,
        // span].
        float const span = std::max(state.captureSeconds.load(relaxed), 0.001f);
        window.spanSeconds = span;
        window.liveAnchor = 0;
        window.originSeconds = std::clamp(state.captureOriginSeconds.load(relaxed), 0.0f, span);
        window.labelled = true;

        int const g = source->captureGeneration();
        int const c = validColumnsFor(*source);
        if (hasCapture && g == capturedGeneration)
        {
            // A capture of the same generation with more columns copied has only its new columns
            // extended from capturedColumns; a count that has not grown changes nothing.
            if (capturedColumns < c)
            {
                auto& target = *renderer;
                int const from = capturedColumns;
                bool const held = source->readCapturedBank([&target, c, from](qw::dsp::CapturedBankView const& view) {
                    CapturedSource const captured(view, c);
                    target.extend(captured, from);
                });
                if (held)
                {
                    renderer->commit();
                    capturedColumns = c;
                    dataChanged = true;
                }
                else
                {
                    renderer->discardPending();
                }
            }
        }
        else
        {
            bool const had = hasCapture;
            fillWhole(g, c);
            // A new generation, or no capture yet, refills everything; this is a data change if a
            // capture exists now or existed before.
            dataChanged = hasCapture || had;
        }
    }
    else if (gesture != nullptr)
    {
        // With L 2 and offset 0.5, half is 1 and the origin is 1 - 0.5 = 0.5; an offset beyond
        // half is limited to it, so 1 gives origin 0.
        float const L = std::max(parameterValue(qw::strata::aloft::captureLength.id), qw::strata::aloft::captureLength.start);
        float const half = L / 2.0f;
        float const o = parameterValue(qw::strata::aloft::captureOffset.id);
        window.spanSeconds = L;
        window.liveAnchor = 0;
        window.labelled = true;
        window.originSeconds = std::clamp(half - limit(o, -half, half), 0.0f, L);
    }
    repaintChanges(dataChanged);
}

BufferGraph::ParameterLook BufferGraph::parameterLook() const
{
    // Zero-filled: no gesture leaves every slot 0, and the input bank uses only slot 0, for its
    // cooldown.
    ParameterLook look {};
    if (gesture == nullptr)
        return look;
    if (bank == Bank::input)
    {
        look[0] = parameterValue(cooldownId);
        return look;
    }
    look = { parameterValue(modeId), parameterValue(startId), parameterValue(targetId), parameterValue(centreId),
             parameterValue(widthId), 0.0f };
    if (grainOverlay != nullptr && grainOverlay->positionVariation != nullptr)
        look[5] = grainOverlay->positionVariation->load(relaxed);
    return look;
}

namespace {

bool same(float a, float b)
{
    return VisualSnapshot::same(a, b);
}

template <std::size_t N>
bool same(std::array<float, N> const& a, std::array<float, N> const& b)
{
    for (std::size_t k = 0; k < N; ++k)
        if (! same(a[k], b[k]))
            return false;
    return true;
}

}

void BufferGraph::addGrainSpans(VisualSnapshot const& snapshot, juce::Rectangle<float> area)
{
    // A grain's window, its read pointer (3 px beside it) and its highlight,
    // whose columns round outwards and are stretched between neighbours.
    float const x = area.getX(), w = area.getWidth();
    // Two columns' width plus 4 px of margin; a width of 512 gives 6 px.
    float const margin = 4.0f + 2.0f * w / static_cast<float>(CapturedSource::kColumns);
    auto const& state = snapshot.state;
    int const n = snapshot.countedGrains();
    for (int i = 0; i < n; ++i)
    {
        auto const at = [&](qw::dsp::AloftVisualState::GrainArray const& values) {
            return values[static_cast<std::size_t>(i)].load(relaxed);
        };
        float const p = at(state.grainPosition);
        // Grains with a negative or NaN position are not drawn and get no span.
        if (! (p >= 0.0f))
            continue;
        float const span = at(state.grainSpan);
        // The window is its span's share of the width, capped at the full width; a negative span
        // or a result of 1 px or less gives 1 px.
        float gw = w * std::min(span, 1.0f);
        if (span < 0.0f || ! (gw > 1.0f))
            gw = 1.0f;
        float const half = gw > 1.0f ? gw / 2.0f : 0.5f;
        float const second = std::clamp(p + at(state.grainOffset), 0.0f, 1.0f);
        // The left channel sits at p and the right at p plus the offset, clamped to [0, 1]; a
        // channel only gets a span when its gain is positive.
        for (auto const& [q, gain] : { std::pair { p, at(state.grainGainLeft) }, std::pair { second, at(state.grainGainRight) } })
        {
            if (! (gain > 0.0f))
                continue;
            float const bx = x + w * std::clamp(q, 0.0f, 1.0f) - half;
            dirtySpans.emplace_back(bx - margin, bx + gw + margin);
        }
    }
}

void BufferGraph::addPointerSpans(juce::Rectangle<float> area)
{
    float const x = area.getX(), w = area.getWidth();
    auto const line = [&](float P) {
        if (P >= 0.0f)
        {
            float const px = x + w * std::min(P, 1.0f);
            dirtySpans.emplace_back(px - 3.0f, px + 3.0f);
        }
    };
    // Old and new read positions each get 3 px on either side; a negative head is skipped and one
    // past 1 is pinned to the right edge.
    line(shown->head);
    line(next->head);
    if (grainOverlay == nullptr || grainOverlay->positionVariation == nullptr)
        return;
    // The band of position variation moves with the read position: the
    // dimmed part changes between its old and new edges.
    float const variation = grainOverlay->positionVariation->load(relaxed);
    auto const before = GrainOverlay::variationBand(shown->head, shown->state.captureSeconds.load(relaxed), variation);
    auto const after = GrainOverlay::variationBand(next->head, next->state.captureSeconds.load(relaxed), variation);
    // A band whose first edge lies past its second is empty; one that appears or disappears
    // repaints the whole width.
    bool const hadBand = before.first <= before.second, hasBand = after.first <= after.second;
    if (hadBand != hasBand)
    {
        dirtySpans.emplace_back(x - 3.0f, x + w + 3.0f);
        return;
    }
    if (! hasBand)
        return;
    // Each edge repaints the stretch between its old and new place.
    for (auto const& [a, b] : { std::pair { before.first, after.first }, std::pair { before.second, after.second } })
        if (! same(a, b))
            dirtySpans.emplace_back(x + w * std::min(a, b) - 3.0f, x + w * std::max(a, b) + 3.0f);
}

bool BufferGraph::scrollsLessThanAPixel(juce::Rectangle<float> area) const
{
    // The ring's 1000 entries are spread over the width, one per 10 ms.
    float const perEntry = area.getWidth() / 999.0f;
    // With a width of 333, each entry is a third of a pixel, so scrolls of 1 and 2 entries are
    // checked. From a width of 999 up, one entry is a pixel or more and nothing is checked.
    for (int entries = 1; static_cast<float>(entries) * perEntry < 1.0f && entries < 1000; ++entries)
        if (next->gateScrolledFrom(*shown, entries))
            return true;
    return false;
}

void BufferGraph::repaintChanges(bool dataChanged)
{
    auto const area = drawArea();
    next->take(bank == Bank::input);
    // The first call after construction always repaints everything.
    bool full = ! looked;
    if (dataChanged)
    {
        ++generations.data;
        full = true;
    }
    bool const windowChanged = ! same(window.spanSeconds, shownWindow.spanSeconds) || window.liveAnchor != shownWindow.liveAnchor
                               || ! same(window.originSeconds, shownWindow.originSeconds)
                               || window.labelled != shownWindow.labelled || showRenderer != shownRenderer;
    if (windowChanged)
    {
        ++generations.data;
        full = true;
    }
    auto const parameters = parameterLook();
    if (! same(parameters, shownParameters))
    {
        ++generations.parameters;
        full = true;
    }
    dirtySpans.clear();
    if (bank == Bank::input)
    {
        bool const drag = attackOverlay != nullptr && attackOverlay->dragging;
        float const dragGain = attackOverlay != nullptr ? attackOverlay->dragGain : 0.0f;
        bool const dragSame = drag == shownDrag && same(dragGain, shownDragGain);
        // The levels scroll across the whole width: any change is all of it.
        // A scroll that has not yet moved them a whole pixel waits one
        // refresh: the pane keeps showing the snapshot it painted, and the
        // next refresh finds the scroll it adds up to and paints it, so a
        // ring that stopped is never left a step behind.
        bool const wait = ! full && dragSame && ! scrollWaited && scrollsLessThanAPixel(area);
        // scrollWaited lets at most one refresh in a row wait, so the next one always paints.
        scrollWaited = wait;
        if (wait)
            return;
        // A gate that differs without a plain scroll, or a changed attack drag, counts as an
        // overlay change of the whole width.
        if (! next->gateScrolledFrom(*shown, 0) || ! dragSame)
        {
            ++generations.overlays;
            full = true;
        }
        shownDrag = drag;
        shownDragGain = dragGain;
    }
    else
    {
        if (next->grainsDiffer(*shown))
        {
            ++generations.overlays;
            addGrainSpans(*shown, area);
            // Spans from both snapshots clear where the grains were and cover where they now are.
            addGrainSpans(*next, area);
        }
        if (! same(next->head, shown->head))
        {
            ++generations.pointer;
            addPointerSpans(area);
        }
        // A moved capture origin shifts the whole picture and repaints everything.
        if (! same(next->state.captureOriginSeconds.load(relaxed), shown->state.captureOriginSeconds.load(relaxed)))
        {
            ++generations.data;
            full = true;
        }
    }
    // The old snapshot becomes `next` and is overwritten by the next take.
    std::swap(shown, next);
    shownWindow = window;
    shownRenderer = showRenderer;
    shownParameters = parameters;
    looked = true;

    if (full)
    {
        repaint();
        return;
    }
    if (dirtySpans.empty())
        return;
    // Sorted by start, overlapping spans merge: (10, 20), (15, 30) and (40, 50) repaint 10 to 30
    // and 40 to 50, each across the full height.
    std::sort(dirtySpans.begin(), dirtySpans.end());
    int const height = getHeight(), width = getWidth();
    auto const flush = [&](float from, float to) {
        // A non-finite edge repaints everything and stops the remaining flushes.
        if (! std::isfinite(from) || ! std::isfinite(to))
        {
            repaint();
            return false;
        }
        // Edges round outwards to whole pixels and are clamped to the width, and an empty strip
        // asks for nothing.
        int const left = std::clamp(static_cast<int>(std::floor(from)), 0, width);
        int const right = std::clamp(static_cast<int>(std::ceil(to)), left, width);
        if (right > left)
            repaint(left, 0, right - left, height);
        return true;
    };
    float from = dirtySpans.front().first, to = dirtySpans.front().second;
    for (auto const& [a, b] : dirtySpans)
    {
        if (a <= to)
        {
            to = std::max(to, b);
            continue;
        }
        if (! flush(from, to))
            return;
        from = a;
        to = b;
    }
    flush(from, to);
}

void BufferGraph::resized()
{
    // The axis drawing is keyed on the area, so paint rebuilds it for the new size.
    ++generations.size;
    repaint();
}

void BufferGraph::visualThemeChanged()
{
    ++generations.theme;
    repaint();
    // Dropping the axis drawing makes the next paint read the grid tokens and font again; the
    // plate key carries the theme generation, so the plate is made again too.
    timeAxis.reset();
    if (renderer != nullptr)
        renderer->setVisualTheme(palette, background);
    if (attackOverlay != nullptr)
        attackOverlay->palette = palette;
    if (grainOverlay != nullptr)
        grainOverlay->palette = palette;
}

void BufferGraph::hiddenRelease()
{
    overlayDrag.end();
    // An attack drag still marked on a hidden graph is cleared and repainted without its drag
    // look.
    if (bank == Bank::input && attackOverlay != nullptr && attackOverlay->dragging)
    {
        attackOverlay->dragging = false;
        repaint();
    }
    paneRelease();
}

void BufferGraph::visibilityChanged()
{
    if (! isShowing())
        hiddenRelease();
}

std::vector<BufferGraph::MarkerPoint> BufferGraph::movementMarkers(juce::Rectangle<float> area) const
{
    // Hit tests use the engine's current state, while painting uses the shown snapshot's state.
    return markersFor(area, *source->visualState());
}

std::vector<BufferGraph::MarkerPoint> BufferGraph::markersFor(juce::Rectangle<float> area,
                                                              qw::dsp::AloftVisualState const& state) const
{
    std::vector<MarkerPoint> markers;
    // Markers exist only on the frozen bank with a gesture source.
    if (bank != Bank::frozen || gesture == nullptr)
        return markers;
    float const seconds = state.captureSeconds.load(relaxed);
    // Without a capture length, the window's span and origin stand in for the capture's.
    float const L = seconds > 0.0f ? seconds : window.spanSeconds;
    float const O = seconds > 0.0f ? state.captureOriginSeconds.load(relaxed) : window.originSeconds;
    if (! (L > 0.0f))
        return markers;
    float const x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    float const lowMs = -1000.0f * O, highMs = 1000.0f * (L - O);
    markers.reserve(4);
    // With L 4 and O 1, 500 ms maps to (0.5 + 1) / 4, 0.375 of the width; values outside the
    // capture are pinned to its ends.
    auto const xOfMs = [&](float v) { return x + ((limit(v, lowMs, highMs) * 0.001f + O) / L) * w; };

    auto const mode = std::lround(parameterValue(modeId));
    // Only modes 0 and 1 have markers; any other mode gives none.
    if (mode != 0 && mode != 1)
        return markers;
    float const start = parameterValue(startId);
    static juce::String const startInset { "graph.startHandleInset" };
    markers.push_back({ MovementMarker::start, start, xOfMs(start), y + 0.7f * Theme::scalarOr(startInset, 7.0f) });
    float const lowerY = y + h / 2.0f + 7.0f;
    if (mode == 0)
    {
        float const target = parameterValue(targetId);
        markers.push_back({ MovementMarker::target, target, xOfMs(target), lowerY });
        return markers;
    }
    float const centre = parameterValue(centreId);
    markers.push_back({ MovementMarker::centre, centre, xOfMs(centre), lowerY });
    float const c = limit(centre, lowMs, highMs);
    float const W = parameterValue(widthId);
    // The half-width is kept inside the capture on both sides: with lowMs -1000, highMs 3000, c
    // 2500 and W 1000, G is min(1000, 500, 3500), 500, giving 2000 to 3000 ms. A negative width
    // gives 0.
    float const G = W < 0.0f ? 0.0f : std::min({ W, highMs - c, -lowMs + c });
    // The width handles sit 7 px above the time axis's label band, whose height is computed as in
    // makeTimeAxis.
    float const bandY = area.getBottom() - std::max(scaledAxisFont().getHeight() + 4.9f, 11.2f) - 7.0f;
    markers.push_back({ MovementMarker::widthLow, c - G, xOfMs(c - G), bandY });
    markers.push_back({ MovementMarker::widthHigh, c + G, xOfMs(c + G), bandY });
    return markers;
}

BufferGraph::MarkerPoint BufferGraph::hitMovementMarker(juce::Rectangle<float> area, juce::Point<float> p) const
{
    auto const markers = movementMarkers(area);
    MarkerPoint best;
    // The nearest marker within 9 px wins; on equal distances the later one in the list is taken.
    float bestDistance = 9.0f;
    bool found = false;
    for (auto const& m : markers)
    {
        float const d = p.getDistanceFrom({ m.x, m.y });
        if (d <= bestDistance)
        {
            best = m;
            bestDistance = d;
            found = true;
        }
    }
    if (found)
        return best;
    // Failing that, a point in the upper half within 6 px across of the first marker, the start,
    // still hits it.
    if (! markers.empty() && p.y >= area.getY() && p.y <= area.getY() + area.getHeight() / 2.0f
        && std::abs(p.x - markers.front().x) <= 6.0f)
        return markers.front();
    // A default MarkerPoint means nothing was hit.
    return {};
}

void BufferGraph::paintMovementMarkers(juce::Graphics& g, juce::Rectangle<float> area) const
{
    float const top = area.getY(), bottom = area.getBottom();
    for (auto const& m : markersFor(area, shown->state))
    {
        bool const widthHandle = m.kind == MovementMarker::widthLow || m.kind == MovementMarker::widthHigh;
        juce::Colour colour = m.kind == MovementMarker::start ? palette.reference : palette.material;
        float thickness = 1.2f;
        if (widthHandle)
        {
            colour = palette.reference.brighter(0.3f).withAlpha(0.65f);
            thickness = 0.7f;
        }
        // A wider, mostly opaque line in the background colour under each marker keeps it readable
        // over the trace.
        drawStraightLine(g, background.withAlpha(static_cast<juce::uint8>(0xcc)), m.x, top, m.x, bottom, 2.5f);
        drawStraightLine(g, colour, m.x, top, m.x, bottom, thickness);
        juce::Path triangle;
        // The start marker gets a right-pointing triangle, the others an upward one.
        if (m.kind == MovementMarker::start)
            triangle.addTriangle(m.x - 4.0f, m.y - 5.0f, m.x - 4.0f, m.y + 5.0f, m.x + 4.0f, m.y);
        else
            triangle.addTriangle(m.x - 5.0f, m.y + 4.0f, m.x + 5.0f, m.y + 4.0f, m.x, m.y - 4.0f);
        g.fillPath(triangle);
    }
}

void BufferGraph::paint(juce::Graphics& g)
{
    // A graph in a window with a peer but not on screen paints nothing.
    if (getTopLevelComponent()->getPeer() != nullptr && ! isOnScreen(*this))
        return;
    auto const area = drawArea();
    float const x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    if (w <= 1.0f || h <= 1.0f)
        return;
    float const bottom = y + h, mid = y + h / 2.0f;
    bool const amplitudeAxis = renderer == nullptr || renderer->hasAmplitudeAxis();

    // Without a capture, only the frozen bank's mid axis and the markers are drawn.
    if (! hasCapture)
    {
        if (bank == Bank::frozen && amplitudeAxis)
        {
            drawStraightLine(g, palette.axisLine, x, mid, x + w, mid, 0.6f);
        }
        paintMovementMarkers(g, area);
        return;
    }

    // The axis drawing, level lines and label texts are rebuilt together only when the area or
    // window they were made for changes.
    if (! timeAxis || timeAxisKey.area != area || timeAxisKey.spanSeconds != window.spanSeconds
        || timeAxisKey.liveAnchor != window.liveAnchor || timeAxisKey.originSeconds != window.originSeconds)
    {
        timeAxis = makeTimeAxis(area, window);
        levelLines = bank == Bank::input ? makeLevelLines(area) : std::vector<LevelLine> {};
        timeAxisKey = { area, window.spanSeconds, window.liveAnchor, window.originSeconds };
        layOutAxisTexts(area);
    }
    auto const& axis = *timeAxis;

    // A plate is made only for a key that held since the last paint: where
    // the still layers change on every frame (live levels shown while input
    // comes in), a plate would cost its making each time and save nothing.
    bool plated = false;
    // A plate is used only at one physical pixel per unit, since it is an image of the component's
    // size.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f && plateWanted())
    {
        auto const key = plateKey();
        // A new key is remembered on the first paint that sees it, and the plate is made on the
        // next paint that finds the same key.
        plated = plateHolds() || (key == plateLastSeen && remakePlate(area));
        plateLastSeen = key;
    }
    if (plated)
        g.drawImageAt(plate, 0, 0);
    else
        paintStillLayers(g, area);

    auto const& state = shown->state;
    if (bank == Bank::input && attackOverlay != nullptr)
    {
        float const t = state.cooldownSeconds.load(relaxed);
        if (t > 0.0f)
        {
            // The cooldown is shaded from its start, cooldown seconds back, to the right edge.
            float const from = xOfTime(area, window, -t);
            g.setColour(palette.event.withAlpha(0.12f));
            g.fillRect(from, y, x + w - from, h);
        }
    }

    if (grainOverlay != nullptr)
        grainOverlay->paint(g, area, *shown, amplitudeAxis ? nullptr : renderer.get());
    paintMovementMarkers(g, area);
    if (bank == Bank::input && attackOverlay != nullptr)
        attackOverlay->paint(g, area, *shown);

    // Tick marks are drawn after the overlays, so overlays never hide them.
    for (float const mx : axis.majorX)
        drawStraightLine(g, palette.axisLine, mx, bottom - 3.5f, mx, bottom, 0.8f);
    for (float const mx : axis.minorX)
        drawStraightLine(g, palette.axisLine, mx, bottom - axis.minorLength, mx, bottom, 0.8f);

    if (bank == Bank::input && attackOverlay != nullptr && gesture != nullptr)
    {
        float const cx = cooldownX(area);
        drawStraightLine(g, background, cx, y, cx, bottom, 2.1f);
        drawStraightLine(g, palette.reference, cx, y, cx, bottom, 0.7f);
    }

    // Every label goes over every line, each on a plate that hides what it
    // covers: a trace, an attack mark or the cooldown line passing under a
    // label never strikes it through.
    for (auto const& text : levelTexts)
        text.draw(g, palette.axisLabel, background);
    if (bank == Bank::input && attackOverlay != nullptr)
        attackOverlay->paintLabel(g);
    if (window.labelled)
        for (auto const& text : timeTexts)
            text.draw(g, palette.axisLabel, background);
}

void BufferGraph::paintStillLayers(juce::Graphics& g, juce::Rectangle<float> area)
{
    // Needs timeAxis already built by paint.
    auto const& axis = *timeAxis;
    float const x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    float const bottom = y + h, mid = y + h / 2.0f;
    for (float const mx : axis.majorX)
        drawStraightLine(g, palette.grid, mx, y, mx, bottom, axis.strokeWidth);
    if (! axis.minorX.empty())
    {
        auto const minor = palette.grid.withMultipliedAlpha(axis.minorAlpha);
        for (float const mx : axis.minorX)
            drawStraightLine(g, minor, mx, y, mx, bottom, axis.strokeWidth);
    }
    // With no level lines, as on the frozen bank, quarter and three-quarter height lines stand in.
    if (levelLines.empty())
    {
        drawStraightLine(g, palette.grid, x, y + 0.25f * h, x + w, y + 0.25f * h, axis.strokeWidth);
        drawStraightLine(g, palette.grid, x, y + 0.75f * h, x + w, y + 0.75f * h, axis.strokeWidth);
    }
    else
    {
        for (auto const& line : levelLines)
            drawStraightLine(g, palette.grid, x, line.y, x + w, line.y, axis.strokeWidth);
    }

    if (renderer != nullptr && showRenderer)
        renderer->paint(g, area);

    // The mid axis gets a wider line in the gallery background beneath it, so the renderer's
    // picture does not run into it.
    if (bank == Bank::frozen && (renderer == nullptr || renderer->hasAmplitudeAxis()))
    {
        drawStraightLine(g, Theme::galleryBackground(), x, mid, x + w, mid, 2.2f);
        drawStraightLine(g, palette.axisLine, x, mid, x + w, mid, 0.6f);
    }
}

void BufferGraph::layOutAxisTexts(juce::Rectangle<float> area)
{
    auto const& axis = *timeAxis;
    float const x = area.getX(), w = area.getWidth(), bottom = area.getBottom();
    float const fh = axis.font.getHeight();
    levelTexts.clear();
    for (auto const& line : levelLines)
    {
        // Level labels are at least 39.2 px wide, end 1.4 px inside the right edge and sit just
        // above their line, their box ending on it.
        float const lw = std::max(39.2f, axis.font.getStringWidthFloat(line.label) + 2.8f);
        levelTexts.emplace_back(line.label, juce::Rectangle<float> { x + w - 1.4f - lw, line.y - fh - 1.4f, lw, fh + 1.4f },
                                juce::Justification::centredRight, axis.font);
    }
    timeTexts.clear();
    // Time labels are 44.8 px wide, narrower only in a smaller area, centred on their tick and
    // kept inside the area; each runs from labelTop to the top of the major tick marks.
    float const lw = std::min(44.8f, w);
    for (std::size_t k = 0; k < axis.majorX.size(); ++k)
    {
        float const left = limit(axis.majorX[k] - lw / 2.0f, x, x + w - lw);
        timeTexts.emplace_back(axis.labels[k], juce::Rectangle<float> { left, axis.labelTop, lw, (bottom - 3.5f) - axis.labelTop },
                               juce::Justification::centred, axis.font);
    }
}

float BufferGraph::cooldownX(juce::Rectangle<float> area) const
{
    // The cooldown line sits at minus the cooldown parameter, in the window's time.
    return xOfTime(area, window, -parameterValue(cooldownId));
}

float BufferGraph::thresholdY(juce::Rectangle<float> area) const
{
    // The threshold sits at the overlay's level fraction of the engine's threshold gain, measured
    // up from the bottom.
    return area.getBottom() - AttackOverlay::levelFraction(source->attackThresholdGain()) * area.getHeight();
}

}
