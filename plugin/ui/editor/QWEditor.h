#pragma once

#include "plugin/spec/EditorSpec.h"
#include "plugin/spec/LayoutDocument.h"
#include "plugin/spec/LayoutPass.h"
#include "plugin/spec/ProcessorInterfaces.h"
#include "plugin/spec/ThemeDocument.h"
#include "plugin/ui/Theme.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qw::core {
class OutputProcessor;
}

namespace qw::ui {

class AloftCentre;
class StrataCentre;
class UserPresetControls;
class UpdaterPanel;
class MicrophonePanel;
class MicrophoneStage;
class TextReadout;
class PairedKnob;
class SetResetButton;
class MomentaryButton;
class LatchButton;
class SegmentedButton;
class EngageOnlyClick;

namespace strings {
class StringsStage;
}

// The editor's tooltips. The framework shows a tip only while its own process
// is in front, which for a plug-in means after the first click into its
// window: the host has the focus while the pointer merely rests on a control.
// These tips show on hover from the start, still never during a press nor over
// a control blocked by a modal window.
class EditorTooltipWindow : public juce::TooltipWindow
{
public:
    using juce::TooltipWindow::TooltipWindow;
    juce::String getTipFor(juce::Component& component) override;
};

// The plug-in's editor window, shared by every product of the family. It is
// built from the processor's editor description, the processor's optional
// interfaces (a failed probe leaves the matching view out), the built-in
// layout document and the built-in theme, and keeps itself current by polling
// from one 33 ms timer rather than listening to the processor: each tick asks
// every hosted view and cell to refresh itself from its own source, and the
// editor itself only applies the control activity. Its size is fixed at
// construction.
//
// The layout pass runs in resized(); paint() draws from the placed nodes kept
// there, so a paint never lays the tree out again.
class QWEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    // One control's widget, caption and bindings. At most one widget member
    // is set; the attachments are declared after the widgets so that they go
    // first when a cell is destroyed.
    class Cell : public juce::Component
    {
    public:
        explicit Cell(qw::spec::Control const& control);
        ~Cell() override;

        void resized() override;

        qw::spec::Control const* control;
        std::unique_ptr<PairedKnob> knob;
        std::unique_ptr<juce::Slider> slider;
        std::unique_ptr<juce::ComboBox> comboBox;
        std::unique_ptr<juce::TextButton> textButton;
        std::unique_ptr<SetResetButton> setResetButton;
        std::unique_ptr<MomentaryButton> momentaryButton;
        std::unique_ptr<LatchButton> latchButton;
        std::unique_ptr<SegmentedButton> segmentedButton;
        std::unique_ptr<juce::Label> label;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> comboBoxAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> buttonAttachment;
        int labelFontSize = -1;
        int labelGap = 0;
        qw::spec::LabelPlacement labelPlacement = qw::spec::LabelPlacement::above;
        bool placedByLayout = false;
        bool visible = true;
        std::unique_ptr<EngageOnlyClick> engageOnlyClick;
        // The slider's own mapping when it is logarithmic or reversed, kept
        // because the framework cannot hand it back.
        std::optional<juce::NormalisableRange<double>> keptRange;
        // The control's parameter, found once when the cell is built (the
        // tree's parameters never change), or null.
        juce::RangedAudioParameter* parameter = nullptr;
        // The processor's questions about this control, bound on the first
        // refresh of the control activity.
        std::unique_ptr<qw::spec::ControlQuery> activity;
        // The theme's "controlAlpha" for the node the cell was last drawn
        // in, as the theme of `alphaTheme` gave it.
        juce::String alphaNode;
        float nodeAlpha = 1.0f;
        std::uint64_t alphaTheme = 0;

        // The widget component, or null for a cell without one.
        juce::Component* widget() const;
        qw::spec::Widget widgetKind() const;

        // Brings the widget up to date with what it shows: a set/reset
        // button's lit state, a selector's segment, a text button's choice.
        // Each repaints only when what it shows changed.
        void refresh();
        // The live arc of a slider whose control reports a live proportion,
        // repainted only when it moved.
        void refreshLiveArc();

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Cell)
    };

    QWEditor(juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& tree, qw::spec::EditorSpec spec);
    // The seam the tests and the sibling views use: a layout document of their
    // own in place of the built-in one.
    QWEditor(juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& tree, qw::spec::EditorSpec spec,
             qw::spec::LayoutDocument layoutDocument);
    ~QWEditor() override;

    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    void setModalOwner(juce::Component* owner);
    void setMicrophoneWorkspaceVisible(bool show);
    TextReadout& textReadoutFor(juce::String const& name);
    void refreshControlActivity();
    void pulseReset(juce::String const& id);
    void installTheme(qw::spec::ThemeDocument document);
    void refreshBrandImages();
    void buildControl(qw::spec::Control const& control);

    Theme::ThreeColumnLayout layoutFrame();
    std::vector<Cell*> cellsInSlot(qw::spec::Slot slot);
    void layoutColumn(juce::Rectangle<int> area, qw::spec::Slot slot);
    juce::StringArray parameterIdsForNode(qw::spec::LayoutNode const& node) const;
    std::vector<Cell*> cellsForNode(qw::spec::LayoutNode const& node);
    std::map<juce::String, std::vector<qw::spec::Widget>> controlCountsForTree();
    void layoutFromTree(juce::Rectangle<int> area);
    juce::AffineTransform productImageTransform() const;

    // Read access for tests and tools.
    std::vector<Cell*> const& allCells() const noexcept { return cells; }
    Cell* cellFor(juce::String const& id) const;
    qw::spec::EditorSpec const& description() const noexcept { return spec; }
    qw::spec::LayoutDocument const* layoutDocument() const noexcept { return layout.get(); }
    juce::String const& layoutErrorText() const noexcept { return layoutError; }
    Theme& editorTheme() noexcept { return theme; }
    AloftCentre* centre() const noexcept { return aloftCentre.get(); }
    UserPresetControls* presetBar() const noexcept { return presetControls.get(); }
    UpdaterPanel* updatesPanel() const noexcept { return updaterPanel.get(); }
    StrataCentre* siblingCentre() const noexcept { return strataCentre.get(); }
    MicrophonePanel* microphoneWorkspace() const noexcept { return microphonePanel.get(); }
    MicrophoneStage* microphoneStageView() const noexcept { return microphoneStage.get(); }
    juce::TextButton* microphoneWorkspaceToggle() const noexcept { return microphoneToggle.get(); }
    bool isMicrophoneWorkspaceVisible() const noexcept { return microphoneWorkspaceVisible; }
    strings::StringsStage* stringsStageView() const noexcept { return stringsStage.get(); }
    juce::TextButton* about() const noexcept { return aboutButton.get(); }
    juce::Label& headerLabel(int i) noexcept { return headerLabels[(size_t) juce::jlimit(0, 2, i)]; }
    juce::Image const& brandMarkImage() const noexcept { return brandMark; }
    juce::Image const& brandWordmarkImage() const noexcept { return brandWordmark; }
    juce::Image const& headerPicture() const noexcept { return headerImage; }
    std::vector<qw::spec::PlacedNode> const& placedNodes() const noexcept { return placed; }
    int ticks() const noexcept { return tickCount; }
    // Whether the editor counts as visible for the refresh (no window, or
    // showing and not minimised).
    bool isVisibleForRefresh();

    // Ticks of the pulse reset's delay.
    static constexpr int pulseMilliseconds = 60;

private:
    void construct(std::optional<qw::spec::LayoutDocument> layoutDocument);
    // The control activity with the editor's visibility as the tick found it.
    void refreshControlActivity(bool visible);
    // Opaque while the surface covers every pixel with an opaque colour, so
    // that the host's window under the editor is not painted beneath it.
    void updateOpaqueness();
    // The compact stage when both stage pictures load, else the hidden
    // workspace panel with its "Microphones" toggle.
    void buildMicrophoneViews();
    void validateLayout(qw::spec::LayoutDocument document);
    void applyCellThemeNode(Cell& cell, juce::String const& nodeId);
    void restoreSliderRange(Cell& cell, juce::RangedAudioParameter& parameter);
    static juce::NormalisableRange<double> sliderRangeFor(qw::spec::Control const& control,
                                                          juce::RangedAudioParameter const* parameter);
    void placeCentreViews(std::vector<std::pair<qw::spec::PlacedNode, juce::Rectangle<int>>> const& kept);
    void placeSiblingPanes(std::vector<std::pair<qw::spec::PlacedNode, juce::Rectangle<int>>> const& kept);
    void paintHeader(juce::Graphics& g, juce::Rectangle<int> bounds);
    void paintNodes(juce::Graphics& g);
    void paintSurface(juce::Graphics& g);
    // The areas whose underlay is kept: the centre's views and the sliders
    // with a live arc, or none where paint() draws over them.
    void collectUnderlayAreas();
    juce::Image const& keptUnderlay(juce::Rectangle<int> area, float scale);
    void dropUnderlays();
    // The centre's area while this paint draws what is kept under it (and
    // the centre's panes may take it into their plates), else empty.
    juce::Rectangle<int> keptCentreArea() const;
    juce::Image pixelsUnderCentre(juce::Rectangle<int> areaInCentre);
    void paintLayoutError(juce::Graphics& g, juce::Rectangle<int> bounds);
    qw::spec::ThemeTokens const& tokensOfNode(juce::String const& id) const;

    juce::AudioProcessorValueTreeState& parameterTree;
    qw::spec::EditorSpec spec;
    Theme theme;
    juce::Image headerImage;
    juce::Image productImage;
    juce::Image brandMark;
    juce::Image brandWordmark;
    juce::Image panelTexture;
    juce::Image surfaceTexture;
    std::unique_ptr<AloftCentre> aloftCentre;
    std::unique_ptr<StrataCentre> strataCentre;
    std::unique_ptr<strings::StringsStage> stringsStage;
    juce::Rectangle<int> stringsStageBounds;
    juce::Rectangle<int> productImageBounds;
    juce::Image trimmedProductImage;
    bool productImageTurned = false;
    bool needsPolling = false;
    std::unique_ptr<juce::TextButton> microphoneToggle;
    std::unique_ptr<MicrophonePanel> microphonePanel;
    std::unique_ptr<MicrophoneStage> microphoneStage;
    juce::Rectangle<int> microphoneStageBounds;
    qw::spec::MicrophoneSceneSource* microphoneSource = nullptr;
    bool microphoneWorkspaceVisible = false;
    std::vector<std::pair<juce::Component*, bool>> hiddenByWorkspace;
    qw::spec::TextReadoutSource* textReadoutSource = nullptr;
    std::map<juce::String, std::unique_ptr<TextReadout>> textReadouts;
    int tickCount = 0;
    // Raised whenever a theme is installed: what was read from the last one
    // is read again.
    std::uint64_t themeGeneration = 1;
    std::vector<std::unique_ptr<Cell>> ownedCells;
    std::vector<Cell*> cells;
    std::unique_ptr<UserPresetControls> presetControls;
    std::array<juce::Label, 3> headerLabels;
    std::unique_ptr<juce::TextButton> aboutButton;
    std::unique_ptr<UpdaterPanel> updaterPanel;
    std::vector<std::pair<juce::Component*, bool>> modalSuppressed;
    EditorTooltipWindow tooltipWindow;
    qw::spec::ControlActivity* controlActivity = nullptr;
    qw::spec::CentreOverlaySource* overlaySource = nullptr;
    juce::Rectangle<int> overlayBounds;
    // What paint() draws under the views that repaint on their own many
    // times a second (the centre's views, up to 60 times, and the sliders
    // whose live arc follows the engine), kept so that each of their repaints
    // costs one copy here. A paint of the whole window, a resize, and a new
    // theme, texture or layout drop them.
    struct Underlay
    {
        juce::Rectangle<int> area;
        float scale = 0.0f;
        juce::Image image;
    };
    std::vector<Underlay> underlays;
    std::vector<juce::Rectangle<int>> underlayAreas;
    // Raised whenever a kept underlay is dropped or made anew.
    std::uint64_t underlayGeneration = 1;
    // From paint() until paintOverChildren(): the children are being painted
    // over what this paint drew.
    bool paintingChildren = false;
    std::unique_ptr<qw::spec::LayoutDocument> layout;
    // The layout document's sizes, resolved once per document: the titles are
    // placed on every paint, and the centre paints many times a second.
    std::optional<qw::spec::ResolvedSizeTable> sizeTable;
    qw::spec::ResolvedSizeTable const& resolvedSizes();
    juce::String layoutError;
    // The placed nodes of the last resized(), drawn by paint().
    std::vector<qw::spec::PlacedNode> placed;
    // Targets of pulses whose reset has not run yet; the destructor lowers them.
    juce::StringArray pendingPulses;
    // Row of the wordmark's baseline, -1 without a wordmark.
    int wordmarkBaseline = -1;

    JUCE_DECLARE_WEAK_REFERENCEABLE(QWEditor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QWEditor)
};

// Builds the editor description of the processor (the product's own plus the
// output-section controls) and a new editor; the host owns the result.
QWEditor* createSharedEditor(qw::core::OutputProcessor& processor);

// The header picture's legibility test: enough dark pixels and enough spread
// of darkness over white, so a faint or flat picture is dropped.
bool isLegibleHeaderPicture(juce::Image const& image);

// Blackens every pixel but the warm reds and oranges, keeping alpha.
void recolourBrandImage(juce::Image& image);

// The product image cut to the bounding box of its pixels that are neither
// near-transparent (alpha 24 or less) nor near-white (every component above
// 235); an image without such pixels is kept whole.
juce::Image trimmedToContent(juce::Image const& image);

// The layout validation message of a document against a description, empty
// when every widget override is allowed.
juce::String layoutValidationError(qw::spec::LayoutDocument const& document, qw::spec::EditorSpec const& spec,
                                   std::function<juce::StringArray(qw::spec::LayoutNode const&)> const& idsForNode);

// The caption made from a control id's last `tokenCount` dotted tokens, each
// split into capitalised words at upper-case letters.
juce::String automaticCaption(juce::String const& id, int tokenCount);

}
