/*
 * Draws two orthographic views of the microphone scene, from the side and from the front, over
 * optional background pictures, and lets the user toggle each microphone's mute from a legend or
 * drag a microphone to move it. Positions go through a fixed affine transform into a stage space.
 * Refresh fits a cube around the transformed room corners and a default box, and both views map
 * that cube onto equal-scale rectangles. Every edit is made on a copy of the shown scene,
 * validated and handed to the source, and the shown scene takes the copy only when the source
 * accepts it. A press on a microphone opens a named gesture that mouseUp or the destructor closes,
 * and poll skips refreshing while that drag is open.
 */
#include "plugin/ui/sibling/MicrophoneStage.h"

#include "plugin/ui/OnScreen.h"

#include <algorithm>
#include <cmath>

namespace qw::ui {
namespace {

using qw::spec::MicrophoneScene;
using qw::spec::Point3;

// Returns the span between two bounds, floored at a millionth so the divisions in layout,
// projection and dragging never divide by zero or a negative span.
float extentOf(float lo, float hi)
{
    float const e = hi - lo;
    return e > 0.000001f ? e : 0.000001f;
}

// Mean perceived brightness of a picture, over black where it is not opaque,
// read on a grid of at most 64 × 64 points.
float meanBrightness(juce::Image const& picture)
{
    // An invalid picture counts as bright, so inkOver picks the text colour for a view with no
    // background.
    if (! picture.isValid())
        return 1.0f;
    juce::Image::BitmapData const pixels(picture, juce::Image::BitmapData::readOnly);
    // Each step splits a side into about 64 samples, and sampling starts half a step in. For
    // example, a 640×320 picture steps by 10 and 5, sampling x = 5, 15, … and y = 2, 7, …; a side
    // under 64 pixels samples every pixel.
    int const stepX = std::max(1, picture.getWidth() / 64), stepY = std::max(1, picture.getHeight() / 64);
    double sum = 0.0;
    int count = 0;
    for (int y = stepY / 2; y < picture.getHeight(); y += stepY)
        for (int x = stepX / 2; x < picture.getWidth(); x += stepX)
        {
            auto const c = pixels.getPixelColour(x, y);
            sum += static_cast<double>(c.getPerceivedBrightness() * c.getFloatAlpha());
            ++count;
        }
    return count > 0 ? static_cast<float>(sum / count) : 1.0f;
}

}

MicrophoneStage::MicrophoneStage(qw::spec::MicrophoneSceneSource& sceneSource, qw::spec::MicrophoneWorkspaceSpec const& spec,
                                 juce::Image side, juce::Image front)
    : source(sceneSource),
      sideImage(std::move(side)),
      frontImage(std::move(front)),
      transform(spec.stageTransform),
      margin(spec.stageMargin)
{
    setComponentID("qw.microphone.stage");
    setTitle(TRANS("Microphone Positions"));
    setDescription(TRANS("Drag a microphone to move it: from the side, forward and up; from the front, across and up"));
    setAccessible(true);
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    // If the source's scene fails validation here, the scene, shownRevision and view bounds keep
    // their initial values until a later poll succeeds.
    refresh();
}

MicrophoneStage::~MicrophoneStage()
{
    // A press on a microphone opens a gesture that otherwise only mouseUp closes, so the
    // destructor closes it when the component goes away mid-drag.
    if (dragIndex >= 0)
        source.endSceneGesture(gestureFor(dragView));
}

juce::Colour MicrophoneStage::inkOver(View view, juce::Image const& picture) const
{
    // Each view caches its last picture and whether it is dark, so the brightness scan runs only
    // when that view's picture changes, not on every paint. A dark background (mean under 0.5)
    // gets the frame colour as ink; any other gets the text colour.
    auto& shade = shades[view == Side ? 0 : 1];
    if (! (shade.picture == picture))
    {
        shade.picture = picture;
        shade.dark = meanBrightness(picture) < 0.5f;
    }
    return shade.dark ? frameColour : textColour;
}

juce::String MicrophoneStage::gestureFor(int view) const
{
    // The name depends on the view, and mouseDown, mouseUp and the destructor pass the same
    // dragView, so begin and end pair up.
    return view == Side ? "qw.microphone.stage.side" : "qw.microphone.stage.front";
}

std::uint64_t MicrophoneStage::inUse() const
{
    // Clamps the scene's count to the array size, so a count over maxMicrophones never indexes
    // past the microphones array.
    return std::min<std::uint64_t>(scene.microphoneCount, MicrophoneScene::maxMicrophones);
}

Point3 MicrophoneStage::toStage(float x, float y, float z) const
{
    // m[0..8] is a row-major 3×3 matrix and m[9..11] a translation: stage = M·(x, y, z) + t.
    auto const& m = transform;
    return { m[0] * x + m[1] * y + m[2] * z + m[9], m[3] * x + m[4] * y + m[5] * z + m[10],
             m[6] * x + m[7] * y + m[8] * z + m[11] };
}

void MicrophoneStage::poll()
{
    // Skipped while hidden or while a drag is open, so a mid-gesture read never replaces the
    // drag's own published edits; mouseUp refreshes instead.
    if (isOnScreen(*this) && dragIndex < 0 && source.sceneRevision() != shownRevision)
        refresh();
}

void MicrophoneStage::refresh()
{
    auto s = source.microphoneScene();
    // A scene that fails validation is dropped without recording its revision, so the next poll
    // reads it again.
    if (! qw::spec::validateMicrophoneScene(s))
        return;
    scene = std::move(s);
    shownRevision = scene.revision;

    // The view always covers at least this default box, which the eight transformed room corners
    // may widen.
    Point3 lo { -0.35f, -0.30f, -0.80f };
    Point3 hi { 0.35f, 0.25f, 0.30f };
    for (int j = 0; j < 8; ++j)
    {
        // Bits 0, 1 and 2 of j pick min or max for x, y and z, which covers all eight corners of
        // the room box.
        auto const p = toStage((j & 1) != 0 ? scene.roomMax.x : scene.roomMin.x, (j & 2) != 0 ? scene.roomMax.y : scene.roomMin.y,
                               (j & 4) != 0 ? scene.roomMax.z : scene.roomMin.z);
        lo = { std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z) };
        hi = { std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z) };
    }
    // The view is a cube of the largest extent plus the margin on each side, with a negative
    // margin counting as zero, centred on the box so both views share one scale. For example,
    // spans of 0.7, 0.55 and 1.1 with margin 0.1 give half = (1.1 + 0.2) / 2 = 0.65.
    float const side = std::max({ hi.x - lo.x, hi.y - lo.y, hi.z - lo.z });
    float const half = (side + 2.0f * std::max(margin, 0.0f)) / 2.0f;
    Point3 const c { (lo.x + hi.x) / 2.0f, (lo.y + hi.y) / 2.0f, (lo.z + hi.z) / 2.0f };
    viewMin = { c.x - half, c.y - half, c.z - half };
    viewMax = { c.x + half, c.y + half, c.z + half };
    repaint();
}

juce::Rectangle<float> MicrophoneStage::rectFor(View view) const
{
    float const w = (float) getWidth();
    float const h = (float) getHeight();
    float const ex = extentOf(viewMin.x, viewMax.x);
    float const ey = extentOf(viewMin.y, viewMax.y);
    float const ez = extentOf(viewMin.z, viewMax.z);
    // H is the tallest height at which both views fit side by side, with a 28-pixel gap between
    // them and a 16-pixel strip above for titles. The widths keep pixels per unit equal on every
    // axis. Because refresh makes the view a cube, ex = ey = ez; at 628×316 this gives H =
    // min(300, 300) = 300, top = 16, and views 300 wide starting at x = 0 and x = 328.
    float const H = std::min((w - 28.0f) * ez / (ex + ey), h - 16.0f);
    float const top = (h - 16.0f - H) * 0.5f + 16.0f;
    float const sw = ey * H / ez;
    float const fw = ex * H / ez;
    float const left = w * 0.5f - (sw + 28.0f + fw) * 0.5f;
    if (view == Side)
        return { left, top, sw, H };
    return { left + sw + 28.0f, top, fw, H };
}

juce::Rectangle<float> MicrophoneStage::legendRow(unsigned long index) const
{
    // Rows are 132×16, right-aligned 8 pixels inside the front view and stacked so the last row
    // ends 8 pixels above its bottom. The top of row i of n sits 16·(n − i) pixels above that
    // line.
    auto const F = rectFor(Front);
    auto const n = (float) inUse();
    return { F.getX() + 8.0f + std::max(0.0f, F.getWidth() - 16.0f) - 132.0f,
             F.getY() + 8.0f + std::max(0.0f, F.getHeight() - 16.0f) - 16.0f * n + 16.0f * (float) index, 132.0f, 16.0f };
}

juce::Point<float> MicrophoneStage::project(View view, juce::Rectangle<float> R, float x, float y, float z) const
{
    auto const s = toStage(x, y, z);
    float const ex = extentOf(viewMin.x, viewMax.x);
    float const ey = extentOf(viewMin.y, viewMax.y);
    float const ez = extentOf(viewMin.z, viewMax.z);
    // Screen y falls as stage z rises. The side view runs stage y left to right, while the front
    // view mirrors stage x, so viewMax.x lands on the left edge.
    float const py = R.getY() + R.getHeight() * (viewMax.z - s.z) / ez;
    if (view == Side)
        return { R.getX() + R.getWidth() * (s.y - viewMin.y) / ey, py };
    return { R.getX() + R.getWidth() * (viewMax.x - s.x) / ex, py };
}

juce::Point<float> MicrophoneStage::screenDirection(View view, float azimuth, float elevation) const
{
    auto const d = qw::spec::aimDirection(azimuth, elevation);
    // Only the 3×3 part applies, since a direction takes no translation; the screen axes match
    // project's for the same view.
    auto const& m = transform;
    Point3 const D { m[0] * d.x + m[1] * d.y + m[2] * d.z, m[3] * d.x + m[4] * d.y + m[5] * d.z,
                     m[6] * d.x + m[7] * d.y + m[8] * d.z };
    juce::Point<float> const v = view == Side ? juce::Point<float>(D.y, -D.z) : juce::Point<float>(-D.x, -D.z);
    float const length = v.getDistanceFromOrigin();
    // An aim pointing almost along the viewing axis has no usable on-screen direction, so it falls
    // back to pointing down the screen.
    if (! (length > 0.001f))
        return { 0.0f, 1.0f };
    return v / length;
}

void MicrophoneStage::drawView(juce::Graphics& g, View view, juce::Rectangle<float> area, juce::Image const& image,
                               juce::String const& title)
{
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    if (image.isValid())
        g.drawImage(image, area, juce::RectanglePlacement::stretchToFit);
    g.setColour(frameColour);
    g.drawRect(area, 1.0f);

    g.setFont(labelFont);
    g.setColour(titleColour.value_or(textColour.withAlpha(0.55f)));
    g.drawText(title.toUpperCase(), juce::Rectangle<float>(area.getX(), area.getY() - 16.0f, area.getWidth(), 13.0f),
               juce::Justification::bottomLeft, true);

    auto const ink = inkOver(view, image);
    auto const targets = std::min<std::uint64_t>(scene.targetCount, MicrophoneScene::maxTargets);
    g.setColour(ink.withAlpha(0.35f));
    for (std::uint64_t i = 0; i < targets; ++i)
    {
        auto const& t = scene.targets[i];
        g.drawEllipse(juce::Rectangle<float>(5.0f, 5.0f).withCentre(project(view, area, t.x, t.y, t.z)), 1.0f);
    }

    float const dashes[] = { 2.0f, 3.0f };
    for (std::uint64_t i = 0; i < inUse(); ++i)
    {
        auto const& m = scene.microphones[i];
        auto const P = project(view, area, m.x, m.y, m.z);
        auto const u = screenDirection(view, m.azimuth, m.elevation);
        // The selected microphone is drawn in the accent colour; the others fade when muted.
        auto const mc = m.id == scene.selectedMicrophoneId ? accentColour : ink.withAlpha(m.muted ? 0.3f : 0.8f);
        g.setColour(mc.withMultipliedAlpha(0.45f));
        // A dashed line links the microphone to each target whose id matches its targetId; with no
        // match, none is drawn.
        for (std::uint64_t j = 0; j < targets; ++j)
            if (scene.targets[j].id == m.targetId)
            {
                auto const& t = scene.targets[j];
                g.drawDashedLine(juce::Line<float>(P, project(view, area, t.x, t.y, t.z)), dashes, 2, 1.0f);
            }
        g.setColour(mc);
        // The body trails 13 pixels behind the point, opposite the aim. The head sits 3 pixels
        // ahead of the point and the id label 21 pixels behind it, which keeps the label off the
        // aim side.
        g.drawLine(juce::Line<float>(P, P - u * 13.0f), 2.2f);
        auto const head = juce::Rectangle<float>(9.0f, 9.0f).withCentre(P + u * 3.0f);
        g.fillEllipse(head);
        g.setColour(juce::Colours::white);
        g.drawEllipse(head, 1.0f);
        g.setColour(mc);
        g.drawText(m.id, juce::Rectangle<float>(24.0f, 12.0f).withCentre(P - u * 21.0f), juce::Justification::centred, false);
    }
}

void MicrophoneStage::paint(juce::Graphics& g)
{
    drawView(g, Side, rectFor(Side), sideImage, TRANS("Side"));
    drawView(g, Front, rectFor(Front), frontImage, TRANS("Front"));

    auto const n = inUse();
    if (n == 0)
        return;
    // The white backing spans from the first to the last legend row with padding, which is why at
    // least one microphone is needed.
    auto const backing = legendRow(0).getUnion(legendRow((unsigned long) n - 1)).expanded(5.0f, 3.0f);
    g.setColour(juce::Colours::white.withAlpha(0.88f));
    g.fillRoundedRectangle(backing, 4.0f);

    g.setFont(labelFont);
    for (std::uint64_t i = 0; i < n; ++i)
    {
        auto const& m = scene.microphones[i];
        auto const L = legendRow((unsigned long) i);
        bool const selected = m.id == scene.selectedMicrophoneId;
        g.setColour(selected ? accentColour : textColour.withAlpha(m.muted ? 0.35f : 0.85f));
        g.drawText(m.id, juce::Rectangle<float>(L.getX(), L.getY(), 22.0f, 16.0f), juce::Justification::centredLeft, false);
        g.setColour(textColour.withAlpha(m.muted ? 0.35f : 0.7f));
        g.drawText(juce::translate(m.modelName), juce::Rectangle<float>(L.getX() + 22.0f, L.getY(), 72.0f, 16.0f),
                   juce::Justification::centredRight, false);
        // The switch is a 32×12 pill 100 pixels into the row; mouseDown tests a slightly larger
        // 36×16 box around it.
        juce::Rectangle<float> const S(L.getX() + 100.0f, L.getY() + 2.0f, 32.0f, 12.0f);
        if (! m.muted)
        {
            g.setColour(accentColour);
            g.fillRoundedRectangle(S, 6.0f);
            g.setColour(juce::Colours::white);
            g.drawText(TRANS("ON"), S, juce::Justification::centred, false);
        }
        else
        {
            g.setColour(juce::Colours::white);
            g.fillRoundedRectangle(S, 6.0f);
            // The outline darkens the frame colour by dividing each channel by 1.15 and keeps its
            // alpha.
            auto const outline = juce::Colour::fromRGBA((juce::uint8) (frameColour.getRed() / 1.15f),
                                                        (juce::uint8) (frameColour.getGreen() / 1.15f),
                                                        (juce::uint8) (frameColour.getBlue() / 1.15f), frameColour.getAlpha());
            g.setColour(outline);
            g.drawRoundedRectangle(S, 6.0f, 1.0f);
            g.setColour(textColour.withAlpha(0.5f));
            g.drawText(TRANS("OFF"), S, juce::Justification::centred, false);
        }
    }
}

void MicrophoneStage::mouseDown(juce::MouseEvent const& e)
{
    auto const p = e.position;
    // Legend switches are tested before microphones, so a press on a switch toggles mute and never
    // starts a drag, even over a microphone.
    for (std::uint64_t i = 0; i < inUse(); ++i)
    {
        auto const L = legendRow((unsigned long) i);
        if (! juce::Rectangle<float>(L.getX() + 98.0f, L.getY(), 36.0f, 16.0f).contains(p))
            continue;
        auto copy = scene;
        copy.microphones[i].muted = ! copy.microphones[i].muted;
        // The toggle is wrapped in its own named gesture. Refresh then reads the source whether or
        // not the source accepted the change.
        if (qw::spec::validateMicrophoneScene(copy))
        {
            source.beginSceneGesture("qw.microphone.stage.switch");
            if (source.setMicrophoneScene(copy))
                scene = copy;
            source.endSceneGesture("qw.microphone.stage.switch");
        }
        refresh();
        return;
    }

    dragView = 0;
    dragIndex = -1;
    // 144 is 12 squared: only a microphone within 12 pixels of the press can be picked, and each
    // view's rectangle is widened by the same 12 so microphones on its edge stay reachable.
    float best = 144.0f;
    for (View view : { Side, Front })
    {
        auto const R = rectFor(view);
        if (! R.expanded(12.0f).contains(p))
            continue;
        for (std::uint64_t j = 0; j < inUse(); ++j)
        {
            auto const& m = scene.microphones[j];
            float const d = p.getDistanceSquaredFrom(project(view, R, m.x, m.y, m.z));
            // Using <= lets a later candidate win a tie, so a microphone at the same distance in
            // the front view beats one in the side view.
            if (d <= best)
            {
                dragView = view;
                dragIndex = (int) j;
                best = d;
            }
        }
    }
    if (dragIndex < 0)
        return;
    // The gesture opens before the selection change, so selecting and moving form one gesture.
    source.beginSceneGesture(gestureFor(dragView));
    if (auto const& id = scene.microphones[(size_t) dragIndex].id; id != scene.selectedMicrophoneId)
    {
        auto copy = scene;
        copy.selectedMicrophoneId = id;
        // If the source rejects the selection, the press still drags the microphone; only the
        // highlight stays unchanged.
        if (qw::spec::validateMicrophoneScene(copy) && source.setMicrophoneScene(copy))
            scene = copy;
    }
    repaint();
}

void MicrophoneStage::mouseDrag(juce::MouseEvent const& e)
{
    if (dragIndex < 0)
        return;
    auto copy = scene;
    auto& m = copy.microphones[(size_t) dragIndex];
    auto const R = rectFor((View) dragView);
    // The pointer becomes a fraction of the view rectangle, clamped to 0..1, so dragging outside
    // the view pins the microphone to its edge.
    float u = e.position.x - R.getX();
    if (R.getWidth() > 1.0f)
        u /= R.getWidth();
    float v = e.position.y - R.getY();
    if (R.getHeight() > 1.0f)
        v /= R.getHeight();
    u = juce::jlimit(0.0f, 1.0f, u);
    v = juce::jlimit(0.0f, 1.0f, v);

    float const ex = extentOf(viewMin.x, viewMax.x);
    float const ey = extentOf(viewMin.y, viewMax.y);
    float const ez = extentOf(viewMin.z, viewMax.z);
    auto const current = toStage(m.x, m.y, m.z);
    // Only the two axes the view shows change; the third keeps the microphone's current stage
    // value.
    Point3 s = current;
    if (dragView == Side)
        s = { current.x, viewMin.y + ey * u, viewMax.z - ez * v };
    else
        s = { viewMax.x - ex * u, current.y, viewMax.z - ez * v };

    auto const& M = transform;
    // This removes the translation and then multiplies by the transpose of the 3×3 part, which
    // inverts toStage when that part is orthonormal. The result is clamped to the room box.
    Point3 const d { s.x - M[9], s.y - M[10], s.z - M[11] };
    m.x = juce::jlimit(copy.roomMin.x, copy.roomMax.x, M[0] * d.x + M[3] * d.y + M[6] * d.z);
    m.y = juce::jlimit(copy.roomMin.y, copy.roomMax.y, M[1] * d.x + M[4] * d.y + M[7] * d.z);
    m.z = juce::jlimit(copy.roomMin.z, copy.roomMax.z, M[2] * d.x + M[5] * d.y + M[8] * d.z);
    // Auto-aimed microphones are re-aimed at their target from the new position before the scene
    // is validated.
    if (m.autoAim)
        qw::spec::aimAtTarget(m, copy);
    // On rejection the shown scene stays as it was, and the next drag event starts again from it.
    if (qw::spec::validateMicrophoneScene(copy) && source.setMicrophoneScene(copy))
    {
        scene = copy;
        repaint();
    }
}

void MicrophoneStage::mouseUp(juce::MouseEvent const&)
{
    if (dragIndex >= 0)
        source.endSceneGesture(gestureFor(dragView));
    dragView = 0;
    dragIndex = -1;
    // Refreshing after the drag picks up whatever the source now holds, since poll skipped
    // refreshing while dragIndex was set.
    refresh();
}

}
