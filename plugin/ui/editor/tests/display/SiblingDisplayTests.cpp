// The sibling centres in real windows: the editor's own 16 ms timer drives
// them, screenshots come from the X server, and the pointer and clicks are
// real XTest input.
#include "plugin/ui/sibling/tests/support/SiblingFixture.h"
#include "plugin/ui/sibling/tests/support/SiblingTestProcessor.h"

#include "plugin/ui/editor/QWEditor.h"
#include "plugin/ui/SegmentedButton.h"
#include "plugin/ui/sibling/StrataCentre.h"
#include "tests/support/MessagePump.h"
#include "tools/display/PngWriter.h"
#include "tools/display/WindowCapture.h"
#include "tools/display/XTestPlayer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using qw::test::SiblingTestProcessor;

// A sibling editor on the desktop, built as createSharedEditor builds it, with
// the renamed layout.
struct SiblingWindow
{
    // Builds the editor as the shared editor would, from the processor's spec plus its
    // output-section controls and the sibling layout for `id`. It then puts the editor on the
    // desktop as a temporary window and waits until it is showing with a native peer, giving up
    // after 5000. The final pump lets the first paints and timer ticks run before any test looks
    // at the window.
    explicit SiblingWindow(char const* id) : processor(id)
    {
        auto spec = processor.buildEditorSpec();
        for (auto& control : processor.outputSectionControls())
            spec.controls.push_back(std::move(control));
        editor = std::make_unique<qw::ui::QWEditor>(processor, processor.parameterState, std::move(spec),
                                                   qw::test::siblingLayout(id));
        editor->setTopLeftPosition(40, 40);
        editor->addToDesktop(juce::ComponentPeer::windowIsTemporary);
        editor->setVisible(true);
        qw::test::pumpUntil([this] { return editor->isShowing() && editor->getPeer() != nullptr; }, 5000);
        qw::test::pumpMessages(100);
    }

    // Only the desktop window is removed here. The members are then destroyed in reverse order, so
    // the editor goes before the processor it refers to.
    ~SiblingWindow() { editor->removeFromDesktop(); }

    // XTest moves the real pointer in screen coordinates, so every editor-local point goes through
    // this first.
    juce::Point<int> screen(int x, int y) const { return editor->localPointToGlobal(juce::Point<int>(x, y)); }

    // Asks for a repaint and pumps messages so the paint reaches the X server before the capture.
    // A failed capture is recorded as a test failure and returned empty, so callers must check it.
    // Each good capture is also written as `<name>.png` under `QW_BUILD_DIR/screenshots/sibling`,
    // or under the working directory when the variable is unset.
    std::optional<qw::display::RgbImage> shot(std::string const& name)
    {
        editor->repaint();
        qw::test::pumpMessages(150);
        std::string error;
        // The peer's native handle is the X window id; it passes through a pointer-sized integer
        // to become the unsigned long the capture takes.
        auto const window = (unsigned long) (juce::pointer_sized_uint) editor->getPeer()->getNativeHandle();
        auto image = capture.capture(window, error);
        EXPECT_TRUE(image.has_value()) << error;
        if (! image)
            return image;
        auto const* build = std::getenv("QW_BUILD_DIR");
        auto const folder = std::filesystem::path(build != nullptr ? build : ".") / "screenshots" / "sibling";
        std::filesystem::create_directories(folder);
        EXPECT_TRUE(qw::display::writePng((folder / (name + ".png")).string(), *image, error)) << error;
        return image;
    }

    // Declared before the editor on purpose, because the editor is constructed with references
    // into it and must be destroyed first.
    SiblingTestProcessor processor;
    std::unique_ptr<qw::ui::QWEditor> editor;
    qw::display::WindowCapture capture;
};

// Returns the largest per-channel difference over the three low bytes of the packed pixels. For
// example, 0x102030 against 0x10203c gives 12, which the checks below would not accept, since they
// need more than 12.
int difference(qw::display::RgbImage const& image, juce::Point<int> a, juce::Point<int> b)
{
    auto const p = image.at(a.x, a.y), q = image.at(b.x, b.y);
    int worst = 0;
    for (int shift : { 0, 8, 16 })
        worst = std::max(worst, std::abs((int) ((p >> shift) & 0xff) - (int) ((q >> shift) & 0xff)));
    return worst;
}

class SiblingDisplay : public qw::test::SiblingFixture
{
};

// Pane coordinates of the graph, offset by the centre's place in the editor.
juce::Point<int> inEditor(int x, int y)
{
    // For example, pane point (440, 25) becomes editor point (443, 89).
    return { 3 + x, 64 + y };
}

TEST_F(SiblingDisplay, ScreenshotsShowEachViewWhereTheLayoutPutsIt)
{
    {
        // Every bin of the writing spectrum is set, then the layer serial is stepped 1, 2, 3 with
        // a pump between steps. This lets the editor's timer run while each serial is current.
        SiblingWindow w("vellum");
        auto& s = *w.processor.vellum;
        for (auto& v : s.writingSpectrum)
            v.store(0.8f);
        for (std::uint32_t serial = 1; serial <= 3; ++serial)
        {
            s.layerSerial.store(serial);
            qw::test::pumpMessages(120);
        }
        qw::test::pumpMessages(300);
        auto const layers = w.shot("vellum-layers");
        ASSERT_TRUE(layers);
        // The newest layer's bars fill row 0 (y 10..30); row 8 stays empty.
        EXPECT_GT(difference(*layers, inEditor(440, 25), inEditor(440, 185)), 12);

        // Switching to view 1 puts the spectrum in the same pane, so the check compares a low
        // point with a point near the top.
        w.processor.setView(1);
        qw::test::pumpMessages(400);
        auto const spectrum = w.shot("vellum-spectrum");
        ASSERT_TRUE(spectrum);
        EXPECT_GT(difference(*spectrum, inEditor(440, 150), inEditor(440, 15)), 12);
    }
    {
        // All three halide checks compare against the same point, y 100.
        SiblingWindow w("halide");
        auto& s = *w.processor.halide;
        s.topFrequency.store(20000.0f);
        for (auto& v : s.sourceSpectrum)
            v.store(0.5f);
        qw::test::pumpMessages(300);
        auto const spectra = w.shot("halide-spectra");
        ASSERT_TRUE(spectra);
        EXPECT_GT(difference(*spectra, inEditor(400, 70), inEditor(400, 100)), 12) << "first separator";
        EXPECT_GT(difference(*spectra, inEditor(400, 130), inEditor(400, 100)), 12) << "second separator";
        EXPECT_GT(difference(*spectra, inEditor(400, 60), inEditor(400, 100)), 12) << "source spectrum";

        // Marks the filters ready and sets a plain displacement variation before switching to view
        // 2, the filter view.
        s.filtersReady.store(true);
        w.processor.setPlain("halide.displacement.variation", 1.0f);
        w.processor.setView(2);
        qw::test::pumpMessages(400);
        auto const filters = w.shot("halide-filters");
        ASSERT_TRUE(filters);
        // Length 0: the curve lies on the zero line y 62.4 of panel A.
        EXPECT_GT(difference(*filters, inEditor(200, 62), inEditor(200, 54)), 12);
    }
    {
        // (400, 165) is node 0 and (417, 102) lies between the nodes; the tooltip check in the
        // next test uses the same two points.
        SiblingWindow w("lattice");
        for (auto& v : w.processor.lattice->level)
            v.store(0.5f);
        qw::test::pumpMessages(400);
        auto const knot = w.shot("lattice");
        ASSERT_TRUE(knot);
        EXPECT_GT(difference(*knot, inEditor(400, 165), inEditor(417, 102)), 12) << "node 0";
    }
}

TEST_F(SiblingDisplay, PointerAndClicks)
{
    qw::display::XTestPlayer player;
    ASSERT_TRUE(player.available()) << player.error();
    // Converts a local point to screen coordinates and moves the real pointer there.
    auto const moveTo = [&](SiblingWindow& w, juce::Point<int> local) {
        auto const p = w.screen(local.x, local.y);
        player.moveTo(p.x, p.y);
    };
    // The pumps between the move, the press and the release let the editor handle each event
    // before the next one arrives, as with a human click.
    auto const click = [&](SiblingWindow& w, juce::Point<int> local) {
        moveTo(w, local);
        qw::test::pumpMessages(30);
        player.button(1, true);
        qw::test::pumpMessages(30);
        player.button(1, false);
    };

    // The click changes the view's source; the graph follows on the centre's
    // next refresh. The timer is held so that the refresh is the test's: the
    // view must not have moved before it and must have moved after it.
    {
        SiblingWindow w("halide");
        auto* cell = w.editor->cellFor("halide.view");
        ASSERT_NE(cell, nullptr);
        ASSERT_NE(cell->segmentedButton, nullptr);
        auto& last = *cell->segmentedButton->buttons.back();
        auto* centre = w.editor->siblingCentre();
        auto* graph = centre->pane("halide.graph");
        centre->stopTimer();
        // Precondition: the graph must not already show view 2, or the checks below would prove
        // nothing.
        ASSERT_NE(graph->view, 2);
        // Clicks the centre of the selector's last segment, converted from the button's
        // coordinates to the editor's.
        click(w, w.editor->getLocalPoint(&last, last.getLocalBounds().getCentre()));
        EXPECT_TRUE(qw::test::pumpUntil([&] { return w.processor.getCurrentView() == 2; }, 10000));
        EXPECT_NE(graph->view, 2) << "no refresh yet";
        centre->timerCallback();
        EXPECT_EQ(graph->view, 2) << "the next refresh shows it";
    }

    // Counts every mouse-down on the desktop, and separately every StrataPane found on the path
    // from the event's component up through its parents. The test expects clicks to arrive while
    // reaching no pane.
    struct PaneClicks : juce::MouseListener
    {
        void mouseDown(juce::MouseEvent const& e) override
        {
            for (auto* c = e.eventComponent; c != nullptr; c = c->getParentComponent())
                if (dynamic_cast<qw::ui::StrataPane*>(c) != nullptr)
                    ++reached;
            ++downs;
        }
        int reached = 0;
        int downs = 0;
    };
    // Two clicks in each of the vellum and halide graphs; the listener is removed before it goes
    // out of scope.
    for (auto const* id : { "vellum", "halide" })
    {
        SiblingWindow w(id);
        PaneClicks listener;
        juce::Desktop::getInstance().addGlobalMouseListener(&listener);
        click(w, inEditor(400, 100));
        click(w, inEditor(400, 240));
        qw::test::pumpMessages(100);
        juce::Desktop::getInstance().removeGlobalMouseListener(&listener);
        EXPECT_GT(listener.downs, 0) << id;
        EXPECT_EQ(listener.reached, 0) << id;
    }

    {
        SiblingWindow w("lattice");
        qw::test::pumpMessages(100);
        // A tooltip window may be a child of the editor or a top-level desktop component, so both
        // places are searched for a visible one.
        auto const tooltipShown = [&] {
            for (auto* c : w.editor->getChildren())
                if (auto* tip = dynamic_cast<juce::TooltipWindow*>(c); tip != nullptr && tip->isVisible())
                    return true;
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
                if (auto* tip = dynamic_cast<juce::TooltipWindow*>(juce::Desktop::getInstance().getComponent(i));
                    tip != nullptr && tip->isVisible())
                    return true;
            return false;
        };
        // Holds the pointer between the nodes long enough for a tooltip to appear if one were
        // shown.
        moveTo(w, inEditor(417, 102));
        qw::test::pumpMessages(1200);
        EXPECT_FALSE(tooltipShown()) << "between the nodes";
        moveTo(w, inEditor(400, 165));
        qw::test::pumpMessages(60);
        // The one-pixel nudge gives a second move event while the pointer is over node 0.
        moveTo(w, inEditor(401, 165));
        // Waits up to 30000 for the tooltip to appear.
        EXPECT_TRUE(qw::test::pumpUntil(tooltipShown, 30000)) << "over node 0";
    }
}

}
