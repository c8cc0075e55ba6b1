#include "plugin/ui/DivideSignTypeface.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace qw::ui
{
namespace
{

const juce::String divideSign = juce::String::fromUTF8("\xc3\xb7"); // ÷

float nearestRow(float y)
{
    return std::floor(y + 0.5f);
}

// Adds the iterator's element to a path with its y coordinates mapped.
template <typename MapY>
void addElement(juce::Path& path, const juce::Path::Iterator& i, MapY y)
{
    switch (i.elementType)
    {
    case juce::Path::Iterator::startNewSubPath: path.startNewSubPath(i.x1, y(i.y1)); break;
    case juce::Path::Iterator::lineTo: path.lineTo(i.x1, y(i.y1)); break;
    case juce::Path::Iterator::quadraticTo: path.quadraticTo(i.x1, y(i.y1), i.x2, y(i.y2)); break;
    case juce::Path::Iterator::cubicTo: path.cubicTo(i.x1, y(i.y1), i.x2, y(i.y2), i.x3, y(i.y3)); break;
    case juce::Path::Iterator::closePath: path.closeSubPath(); break;
    }
}

// The outline's closed shapes, one path each.
std::vector<juce::Path> shapesOf(const juce::Path& outline)
{
    std::vector<juce::Path> shapes;
    for (juce::Path::Iterator i(outline); i.next();)
    {
        if (i.elementType == juce::Path::Iterator::startNewSubPath || shapes.empty())
            shapes.emplace_back();
        addElement(shapes.back(), i, [](float y) { return y; });
    }
    return shapes;
}

// One part of the sign: its shapes and the rows they span, top and bottom.
struct Part
{
    juce::Path path;
    float top = 0.0f;
    float bottom = 0.0f;
};

// The shapes grouped into parts that do not overlap vertically, top first.
std::vector<Part> partsOf(const juce::Path& outline)
{
    auto shapes = shapesOf(outline);
    std::sort(shapes.begin(), shapes.end(),
              [](const juce::Path& a, const juce::Path& b) { return a.getBounds().getY() < b.getBounds().getY(); });
    std::vector<Part> parts;
    for (const auto& shape : shapes)
    {
        const auto bounds = shape.getBounds();
        if (! parts.empty() && bounds.getY() < parts.back().bottom)
        {
            parts.back().path.addPath(shape);
            parts.back().bottom = std::max(parts.back().bottom, bounds.getBottom());
            continue;
        }
        parts.push_back({ shape, bounds.getY(), bounds.getBottom() });
    }
    return parts;
}

// The part's shapes moved and scaled vertically onto the rows top..bottom.
void addOnRows(juce::Path& result, const Part& part, float top, float bottom)
{
    const float scale = (bottom - top) / (part.bottom - part.top);
    for (juce::Path::Iterator i(part.path); i.next();)
        addElement(result, i, [&](float v) { return top + (v - part.top) * scale; });
}

// The sign in device pixels with dot, bar and dot on rows of their own: the
// bar keeps its centre, both dots take the same number of rows and so do both
// gaps, each at least one row. False when the outline is not three parts of
// some height with the widest in the middle.
bool placeOnRows(const juce::Path& outline, juce::Path& result)
{
    const auto parts = partsOf(outline);
    if (parts.size() != 3)
        return false;
    for (const auto& part : parts)
        if (! (part.bottom > part.top))
            return false;
    const auto width = [](const Part& p) { return p.path.getBounds().getWidth(); };
    if (width(parts[1]) <= std::max(width(parts[0]), width(parts[2])))
        return false;
    const auto& upper = parts[0];
    const auto& bar = parts[1];
    const auto& lower = parts[2];
    const float barRows = std::max(1.0f, nearestRow(bar.bottom - bar.top));
    const float dotRows = std::max(1.0f, nearestRow(0.5f * (upper.bottom - upper.top + lower.bottom - lower.top)));
    const float gapRows = std::max(1.0f, nearestRow(0.5f * (bar.top - upper.bottom + lower.top - bar.bottom)));
    const float barTop = nearestRow(0.5f * (bar.top + bar.bottom - barRows));
    const float barBottom = barTop + barRows;
    addOnRows(result, upper, barTop - gapRows - dotRows, barTop - gapRows);
    addOnRows(result, bar, barTop, barBottom);
    addOnRows(result, lower, barBottom + gapRows, barBottom + gapRows + dotRows);
    return true;
}

} // namespace

DivideSignTypeface::DivideSignTypeface(juce::Typeface::Ptr wrappedFace)
    : WrappedTypeface(std::move(wrappedFace), "divide sign on rows")
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    face->getGlyphPositions(divideSign, glyphs, offsets);
    if (glyphs.size() == 1)
        divideGlyph = glyphs[0];
}

juce::Font DivideSignTypeface::withRowAlignedDivideSign(const juce::Font& font, juce::Typeface::Ptr& kept)
{
    auto own = font.getTypefacePtr();
    if (own == nullptr)
        return font;
    auto* current = dynamic_cast<DivideSignTypeface*>(kept.get());
    if (current == nullptr || current->wrapped() != own)
        kept = new DivideSignTypeface(own);
    return juce::Font(kept)
        .withHeight(font.getHeight())
        .withHorizontalScale(font.getHorizontalScale())
        .withExtraKerningFactor(font.getExtraKerningFactor());
}

juce::EdgeTable* DivideSignTypeface::getEdgeTableForGlyph(int glyphNumber, const juce::AffineTransform& transform,
                                                          float fontHeight)
{
    // Rows are only known for an upright, unsheared glyph.
    const bool upright = transform.mat01 == 0.0f && transform.mat10 == 0.0f && transform.mat11 > 0.0f;
    if (glyphNumber != divideGlyph || divideGlyph < 0 || ! upright)
        return face->getEdgeTableForGlyph(glyphNumber, transform, fontHeight);

    juce::Path outline;
    if (! face->getOutlineForGlyph(glyphNumber, outline) || outline.isEmpty())
        return nullptr;
    // The face's own vertical fitting first, as the face itself draws, then the
    // parts onto the rows of the table the glyph is drawn from.
    face->applyVerticalHintingTransform(fontHeight, outline);
    outline.applyTransform(transform);
    juce::Path placed;
    if (! placeOnRows(outline, placed))
        return face->getEdgeTableForGlyph(glyphNumber, transform, fontHeight);
    return new juce::EdgeTable(placed.getBounds().getSmallestIntegerContainer().expanded(1, 0), placed,
                               juce::AffineTransform());
}

} // namespace qw::ui
