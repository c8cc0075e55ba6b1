// The read pointer's movement: the approach to a target and the LFO shapes.
#include "plugin/processor/GranularEngine.h"
#include "plugin/processor/GranularEngineImpl.h"

#include <algorithm>
#include <cmath>

namespace qw::strata {

using namespace detail;

// Sets the range the read pointer may use, from a - max(1, b) up to a - 2. The high end is raised
// to the low end when b is below 2, so the range never inverts; for a = 48000 and b = 24000 it
// runs from 24000 to 47998. The approach target is converted from milliseconds to samples, offset
// by the anchor and clamped into that range.
void GranularEngine::prepareBounds(GranularParameters const& p) noexcept
{
    auto& m = movement;
    int const a = capturedLength.load(std::memory_order_relaxed);
    int const b = validLength.load(std::memory_order_relaxed);
    double const lo = static_cast<double>(a - std::max(1, b));
    double const hiS = std::max(lo, static_cast<double>(a - 2));
    double const ms = sampleRate * 0.001;
    m.boundLow = lo;
    m.boundHigh = hiS;
    m.approachTarget = std::clamp(static_cast<double>(p.target) * ms + capture.playingAnchor, lo, hiS);
    m.headLow = static_cast<float>(a - std::max(1, b));
    m.headHigh = static_cast<float>(a - 2);
}

// Reads the bounds that prepareBounds stores, so prepareBounds must run first.
void GranularEngine::moveReadPointer(GranularParameters const& p) noexcept
{
    auto& m = movement;
    double const lo = m.boundLow;
    double const hiS = m.boundHigh;
    double const ms = sampleRate * 0.001;
    bool const randomSteps = p.shape == 3;

    // The geometry is rebuilt only on reset or when mode, shape, centre or width change. Otherwise
    // the LFO keeps its phase and its decaying extra amplitude.
    if (m.resetGeometry || p.movementMode != m.cachedMode || p.shape != m.cachedShape || p.centre != m.cachedCentre
        || p.width != m.cachedWidth)
    {
        m.cachedMode = p.movementMode;
        m.cachedShape = p.shape;
        m.cachedCentre = p.centre;
        m.cachedWidth = p.width;
        m.resetGeometry = false;
        m.positionPrecise = m.position;

        double c = static_cast<double>(p.centre) * ms + capture.playingAnchor;
        double roomBelow = 0.0, roomAbove = 0.0;
        // A centre clamped to either bound leaves zero room on one side, so the half-width below
        // becomes 0.
        if (c < lo)
        {
            c = lo;
            roomAbove = hiS - c;
        }
        else if (c > hiS)
        {
            c = hiS;
            roomBelow = c - lo;
        }
        else
        {
            roomBelow = c - lo;
            roomAbove = hiS - c;
        }
        m.geometryCentre = c;
        // The half-width must fit on both sides of the centre.
        double const wd = std::clamp(static_cast<double>(p.width) * ms, 0.0, std::min(roomBelow, roomAbove));
        m.lfoHalfWidth = wd;
        // When the pointer sits farther from the centre than the half-width, the amplitude grows
        // by the extra needed to reach it, capped at half the range. Random steps take no extra.
        // Example: c = 1000, wd = 200, pointer at 1500 and range 0 to 4000 give extra 300.
        double const extra
            = randomSteps ? 0.0 : std::min(std::max(std::abs(m.positionPrecise - c), wd), (hiS - lo) / 2.0) - wd;
        m.lfoExtraStart = m.lfoExtra = std::max(0.0, extra);
        double const amplitude = wd + m.lfoExtra;
        // The LFO centre moves inward so that centre ± amplitude stays within lo and hiS; lo = 0,
        // hiS = 1000, c = 100 and amplitude 300 give 300.
        m.lfoCentre = c < lo + amplitude ? lo + amplitude : std::min(c, hiS - amplitude);
        m.lfoTime = 0.0;
        double u = 0.0, unit = 0.5;
        if (amplitude > 0.0)
        {
            u = std::clamp((m.positionPrecise - m.lfoCentre) / amplitude, -1.0, 1.0);
            unit = (u + 1.0) / 2.0;
        }
        // Each phase makes the waveform start at the current pointer. Cosine inverts lfoCentre -
        // amplitude·cos, triangle takes its rising half and saw maps u directly.
        switch (p.shape)
        {
        case 3: m.lfoPhase = 0.0; break;
        case 2: m.lfoPhase = unit; break;
        case 0: m.lfoPhase = std::acos(1.0 - 2.0 * unit) / (2.0 * kPi); break;
        default: m.lfoPhase = unit / 2.0; break;
        }
        // Cosine and triangle have the same value at phase and 1 - phase, so a pointer moving down
        // starts on the falling half and keeps its direction.
        if ((p.shape == 0 || p.shape == 1) && ! m.movingUp)
            m.lfoPhase = 1.0 - m.lfoPhase;
    }

    double const before = m.positionPrecise;
    m.lfoRunning = false;
    if (p.movementMode == 1)
    {
        // One-pole glide: each sample closes the coefficient's fraction of the remaining gap.
        m.positionPrecise
            = m.positionPrecise + (m.approachTarget - m.positionPrecise) * static_cast<double>(approachCoefficient);
    }
    else if (lfoRate > 0.0)
    {
        m.lfoRunning = true;
        double const wd = m.lfoHalfWidth;
        if (randomSteps)
        {
            // The phase advances lfoRate cycles per sample. On each wrap the pointer jumps to a
            // random point within the half-width and holds there until the next wrap.
            m.lfoPhase += lfoRate;
            if (m.lfoPhase >= 1.0)
            {
                m.lfoPhase -= std::floor(m.lfoPhase);
                double const u = 2.0 * static_cast<double>(movementRandom.uniform()) - 1.0;
                m.positionPrecise = m.lfoCentre + u * wd;
            }
        }
        else
        {
            // A saw whose pointer starts above its window restarts at the window's bottom with no
            // extra amplitude.
            if (p.shape == 2 && m.lfoTime == 0.0 && m.positionPrecise > m.geometryCentre + wd)
            {
                m.lfoPhase = 0.0;
                m.lfoExtraStart = 0.0;
            }
            // lfoTime stops at 0.5, so the extra amplitude decays quadratically to 0 over half a
            // cycle; at lfoTime 0.25 it is a quarter of its start.
            m.lfoTime = std::min(0.5, m.lfoTime + lfoRate);
            double const fall = 1.0 - 2.0 * m.lfoTime;
            m.lfoExtra = m.lfoExtraStart * fall * fall;
            double const amplitude = wd + m.lfoExtra;
            double const c = m.geometryCentre;
            // The centre is refitted every sample as the amplitude shrinks.
            m.lfoCentre = c < lo + amplitude ? lo + amplitude : std::min(c, hiS - amplitude);
            m.lfoPhase += lfoRate;
            m.lfoPhase -= std::floor(m.lfoPhase);
            if (p.shape == 0)
                m.positionPrecise = m.lfoCentre - amplitude * std::cos(2.0 * kPi * m.lfoPhase);
            else if (p.shape == 1)
                m.positionPrecise = m.lfoCentre + amplitude * (1.0 - 2.0 * std::abs(2.0 * m.lfoPhase - 1.0));
            else
            {
                m.positionPrecise = m.lfoCentre + amplitude * (2.0 * m.lfoPhase - 1.0);
                // The saw's wrap drops the pointer, so direction is forced up while the saw runs.
                m.movingUp = true;
            }
        }
    }
    // Direction follows the actual step, except for a running saw. An unchanged pointer keeps its
    // previous direction.
    if (m.positionPrecise > before && ! (p.shape == 2 && m.lfoRunning))
        m.movingUp = true;
    else if (m.positionPrecise < before && ! (p.shape == 2 && m.lfoRunning))
        m.movingUp = false;
    m.position = static_cast<float>(m.positionPrecise);
}

}
