#pragma once

#include "plugin/processor/AloftProcessor.h"
#include "plugin/spec/BuiltinLayout.h"
#include "plugin/ui/editor/QWEditor.h"
#include "plugin/ui/StringsStage.h"
#include "plugin/ui/sibling/tests/support/SceneSourceLog.h"

#include <memory>

namespace qw::test {

// The real Aloft processor that also offers a microphone scene (the logging
// source) and a bowed-string stage, which Aloft itself never does.
class MicrophoneTestProcessor : public qw::strata::AloftProcessor,
                                public SceneSourceLog,
                                public qw::ui::strings::StageSource
{
public:
    qw::ui::strings::StageState stageState() override { return stage; }
    const char* stageImageName() override { return "qw_aloft_png"; }
    qw::ui::strings::StageGeometry stageGeometry() override { return geometry; }
    std::array<const char*, 4> stringNames() override { return { "G", "D", "A", "E" }; }

    qw::ui::strings::StageState stage;
    qw::ui::strings::StageGeometry geometry;
};

enum class MicrophoneForm
{
    stage,
    panel
};

// The description the shared editor makes for the processor, with the
// workspace switched on, and the built-in layout whose "frozen" node shows
// `view` instead.
inline std::unique_ptr<qw::ui::QWEditor> makeMicrophoneEditor(MicrophoneTestProcessor& processor, MicrophoneForm form,
                                                              juce::String const& view,
                                                              std::function<void(qw::spec::EditorSpec&)> const& edit = {})
{
    auto spec = processor.buildEditorSpec();
    for (auto& c : processor.outputSectionControls())
        spec.controls.push_back(std::move(c));
    auto& workspace = spec.microphoneWorkspace;
    workspace.enabled = true;
    workspace.panelTopImage = "knob_base_png";
    workspace.panelSideImage = "";
    if (form == MicrophoneForm::stage)
    {
        workspace.stageSideImage = "qw_aloft_png";
        workspace.stageFrontImage = "button_resin_soft_square_png";
    }
    if (edit)
        edit(spec);
    auto document = qw::spec::baked::aloftLayout();
    document.nodes["frozen"].view = view;
    return std::make_unique<qw::ui::QWEditor>(processor, processor.parameterState, std::move(spec), document);
}

}
