// The read pointer's movement: the approach to a target and the LFO shapes.
#include "plugin/processor/GranularEngine.h"
#include "plugin/processor/GranularEngineImpl.h"

#include <algorithm>
#include <cmath>

namespace qw::strata {

using namespace detail;

void GranularEngine::prepareBounds(GranularParameters const& p) noexcept
{
    int const a = capturedLength.load(std::memory_order_relaxed);
    int const b = validLength.load(std::memory_order_relaxed);
    double const lo = static_cast<double>(a - std::max(1, b));
    double const hiS = std::max(lo, static_cast<double>(a - 2));
    double const ms = sampleRate * 0.001;
    boundLow = lo;
    boundHigh = hiS;
    approachTarget = std::clamp(static_cast<double>(p.target) * ms + capture.playingAnchor, lo, hiS);
    headLow = static_cast<float>(a - std::max(1, b));
    headHigh = static_cast<float>(a - 2);
}

void GranularEngine::moveReadPointer(GranularParameters const& p) noexcept
{
    double const lo = boundLow;
    double const hiS = boundHigh;
    double const ms = sampleRate * 0.001;
    bool const randomSteps = p.shape == 3;

    if (movementReset || p.movementMode != cachedMode || p.shape != cachedShape || p.centre != cachedCentre
        || p.width != cachedWidth)
    {
        cachedMode = p.movementMode;
        cachedShape = p.shape;
        cachedCentre = p.centre;
        cachedWidth = p.width;
        movementReset = false;
        positionPrecise = position;

        double c = static_cast<double>(p.centre) * ms + capture.playingAnchor;
        double roomBelow = 0.0, roomAbove = 0.0;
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
        geometryCentre = c;
        double const wd = std::clamp(static_cast<double>(p.width) * ms, 0.0, std::min(roomBelow, roomAbove));
        lfoHalfWidth = wd;
        double const extra
            = randomSteps ? 0.0 : std::min(std::max(std::abs(positionPrecise - c), wd), (hiS - lo) / 2.0) - wd;
        lfoExtraStart = lfoExtra = std::max(0.0, extra);
        double const amplitude = wd + lfoExtra;
        lfoCentre = c < lo + amplitude ? lo + amplitude : std::min(c, hiS - amplitude);
        lfoTime = 0.0;
        double u = 0.0, unit = 0.5;
        if (amplitude > 0.0)
        {
            u = std::clamp((positionPrecise - lfoCentre) / amplitude, -1.0, 1.0);
            unit = (u + 1.0) / 2.0;
        }
        switch (p.shape)
        {
        case 3: lfoPhase = 0.0; break;
        case 2: lfoPhase = unit; break;
        case 0: lfoPhase = std::acos(1.0 - 2.0 * unit) / (2.0 * kPi); break;
        default: lfoPhase = unit / 2.0; break;
        }
        if ((p.shape == 0 || p.shape == 1) && ! movingUp)
            lfoPhase = 1.0 - lfoPhase;
    }

    double const before = positionPrecise;
    lfoRunning = false;
    if (p.movementMode == 1)
    {
        positionPrecise
            = positionPrecise + (approachTarget - positionPrecise) * static_cast<double>(approachCoefficient);
    }
    else if (lfoRate > 0.0)
    {
        lfoRunning = true;
        double const wd = lfoHalfWidth;
        if (randomSteps)
        {
            lfoPhase += lfoRate;
            if (lfoPhase >= 1.0)
            {
                lfoPhase -= std::floor(lfoPhase);
                double const u = 2.0 * static_cast<double>(movementRandom.uniform()) - 1.0;
                positionPrecise = lfoCentre + u * wd;
            }
        }
        else
        {
            if (p.shape == 2 && lfoTime == 0.0 && positionPrecise > geometryCentre + wd)
            {
                lfoPhase = 0.0;
                lfoExtraStart = 0.0;
            }
            lfoTime = std::min(0.5, lfoTime + lfoRate);
            double const fall = 1.0 - 2.0 * lfoTime;
            lfoExtra = lfoExtraStart * fall * fall;
            double const amplitude = wd + lfoExtra;
            double const c = geometryCentre;
            lfoCentre = c < lo + amplitude ? lo + amplitude : std::min(c, hiS - amplitude);
            lfoPhase += lfoRate;
            lfoPhase -= std::floor(lfoPhase);
            if (p.shape == 0)
                positionPrecise = lfoCentre - amplitude * std::cos(2.0 * kPi * lfoPhase);
            else if (p.shape == 1)
                positionPrecise = lfoCentre + amplitude * (1.0 - 2.0 * std::abs(2.0 * lfoPhase - 1.0));
            else
            {
                positionPrecise = lfoCentre + amplitude * (2.0 * lfoPhase - 1.0);
                movingUp = true;
            }
        }
    }
    if (positionPrecise > before && ! (p.shape == 2 && lfoRunning))
        movingUp = true;
    else if (positionPrecise < before && ! (p.shape == 2 && lfoRunning))
        movingUp = false;
    position = static_cast<float>(positionPrecise);
}

}
