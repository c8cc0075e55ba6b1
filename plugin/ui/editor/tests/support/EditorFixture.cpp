/*
 * Gives each test an Aloft processor with its editor already open, plus direct access to one
 * refresh tick, a cell by id, plain-value parameter writes and an offscreen paint.
 */
#include "support/EditorFixture.h"

#include <stdexcept>

namespace qw::test {

EditorFixture::EditorFixture()
{
    openEditor();
}

EditorFixture::~EditorFixture()
{
    // The editor refers to the processor, so it is destroyed first.
    editor.reset();
    processor.reset();
}

void EditorFixture::openEditor()
{
    // Closes any current editor before the processor makes another, so two editors are never open
    // at once.
    editor.reset();
    editor.reset(dynamic_cast<qw::ui::QWEditor*>(processor->createEditor()));
    if (editor == nullptr)
        throw std::runtime_error("the processor made no shared editor");
}

void EditorFixture::tick()
{
    editor->timerCallback();
}

qw::ui::QWEditor::Cell& EditorFixture::cell(juce::String const& id)
{
    auto* found = editor->cellFor(id);
    if (found == nullptr)
        throw std::runtime_error(("no cell " + id).toStdString());
    return *found;
}

void EditorFixture::setPlain(juce::String const& id, float value)
{
    auto* p = processor->parameterState.getParameter(id);
    if (p == nullptr)
        throw std::runtime_error(("no parameter " + id).toStdString());
    // Takes a value in the parameter's own range; for a 0..1000 range, 250 is sent as 0.25.
    p->setValueNotifyingHost(p->convertTo0to1(value));
}

juce::Image EditorFixture::snapshot()
{
    juce::Image image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g(image);
    editor->paintEntireComponent(g, true);
    return image;
}

}
