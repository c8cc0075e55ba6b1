#pragma once

#include "plugin/processor/AloftProcessor.h"
#include "plugin/ui/editor/QWEditor.h"

#include <gtest/gtest.h>

#include <memory>

namespace qw::test {

// A real Aloft processor and its editor, built the way a host asks for it.
class EditorFixture : public ::testing::Test
{
protected:
    EditorFixture();
    ~EditorFixture() override;

    void openEditor();
    // One refresh tick, as the editor's timer would run it.
    void tick();
    qw::ui::QWEditor::Cell& cell(juce::String const& id);
    void setPlain(juce::String const& id, float value);
    // The editor painted into a software image.
    juce::Image snapshot();

    std::unique_ptr<qw::strata::AloftProcessor> processor = std::make_unique<qw::strata::AloftProcessor>();
    std::unique_ptr<qw::ui::QWEditor> editor;
};

}
