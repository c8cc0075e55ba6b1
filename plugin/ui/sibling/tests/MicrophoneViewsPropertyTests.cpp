// Random presses, drags, releases, clicks and slider moves on both microphone
// views over a source that accepts at random: whatever the views do, every
// scene they hand over validates and the gestures balance after each release
// and after destruction.
#include "support/SceneSourceLog.h"

#include "plugin/ui/sibling/MicrophonePanel.h"
#include "plugin/ui/sibling/MicrophoneStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using qw::test::mouseAt;
using qw::test::sampleScene;
using qw::test::SceneSourceLog;

// checked carries over between calls, so each log entry is validated once. The ASSERT only leaves
// this helper, which is why the caller tests HasFatalFailure afterwards.
void expectEveryHandOverValid(SceneSourceLog const& source, size_t& checked)
{
    for (; checked < source.log.size(); ++checked)
        if (source.log[checked].op == "set")
        {
            ASSERT_TRUE(qw::spec::validateMicrophoneScene(source.log[checked].scene)) << "call " << checked;
        }
}

TEST(MicrophoneViewsProperty, RandomInputHandsOverOnlyValidScenesAndBalancesGestures)
{
    // A fixed seed makes the walk repeat exactly, so a failing step can be replayed.
    std::mt19937 random(20261215);
    auto chance = [&random](double p) { return std::bernoulli_distribution(p)(random); };
    auto coordinate = [&random](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };

    // Round 0 drives the panel and round 1 drives the stage, both under the same spec.
    for (int round = 0; round < 2; ++round)
    {
        bool const panelRound = round == 0;
        qw::spec::MicrophoneWorkspaceSpec spec;
        // The stage under a rotation with an offset and a margin.
        spec.stageTransform = { 0, -1, 0, 1, 0, 0, 0, 0, 1, 0.1f, -0.2f, 0.05f };
        spec.stageMargin = 0.1f;
        // Three microphones leave strip 4 unused, and auto-aim on M2 makes its moves re-aim it.
        auto scene = sampleScene(3);
        scene.microphones[1].autoAim = true;
        SceneSourceLog source(scene);
        std::unique_ptr<juce::Component> view;
        qw::ui::MicrophonePanel* panel = nullptr;
        if (panelRound)
        {
            auto p = std::make_unique<qw::ui::MicrophonePanel>(source, spec, juce::Image(), juce::Image());
            panel = p.get();
            view = std::move(p);
            view->setBounds(0, 0, 840, 703);
        }
        else
        {
            view = std::make_unique<qw::ui::MicrophoneStage>(source, spec, juce::Image(), juce::Image());
            view->setBounds(0, 0, 834, 204);
        }

        size_t checked = 0;
        bool down = false;
        for (int step = 0; step < 5000; ++step)
        {
            // The source rejects about 30% of hand-overs, so both the kept and the reverted paths
            // run.
            source.accept = chance(0.7);
            juce::Point<float> p { coordinate(-50.0f, 900.0f), coordinate(-50.0f, 750.0f) };
            if (panel == nullptr)
            {
                // Mostly near a microphone or a legend switch, where the stage reacts.
                auto& stage = static_cast<qw::ui::MicrophoneStage&>(*view);
                auto const count = stage.scene.microphoneCount;
                // i can reach 3 when fewer microphones exist; the i < count checks then send the
                // step to the random point.
                auto const i = (size_t) std::uniform_int_distribution<int>(0, 3)(random);
                juce::Point<float> const noise { coordinate(-14.0f, 14.0f), coordinate(-14.0f, 14.0f) };
                if (chance(0.6) && i < count)
                {
                    auto const v = chance(0.5) ? qw::ui::MicrophoneStage::Side : qw::ui::MicrophoneStage::Front;
                    auto const& m = stage.scene.microphones[i];
                    p = stage.project(v, stage.rectFor(v), m.x, m.y, m.z) + noise;
                }
                else if (chance(0.3) && i < count)
                {
                    // The row centre is 66 in from x 479, so 50 further right lands on that row's
                    // switch.
                    p = stage.legendRow(i).getCentre().translated(50.0f, 0.0f) + noise * 0.2f;
                }
                else
                {
                    p = { coordinate(-20.0f, 850.0f), coordinate(-20.0f, 220.0f) };
                }
            }
            // If an action does not fit the button state, it falls through to the later branches.
            // For example, a press while the button is already down becomes a drag.
            int const action = std::uniform_int_distribution<int>(0, 9)(random);
            if (action < 3 && ! down)
            {
                view->mouseDown(mouseAt(*view, p));
                down = true;
            }
            else if (action < 6 && down)
            {
                view->mouseDrag(mouseAt(*view, p));
            }
            else if (action < 8 && down)
            {
                view->mouseUp(mouseAt(*view, p, false));
                down = false;
                // Every release must leave no gesture open, not just the final one.
                ASSERT_EQ(source.openGestures(), 0) << "step " << step;
            }
            else if (panel != nullptr)
            {
                auto& strip = panel->strips[(size_t) std::uniform_int_distribution<int>(0, 3)(random)];
                switch (std::uniform_int_distribution<int>(0, 5)(random))
                {
                case 0: strip.level.setValue(coordinate(-70.0f, 20.0f), juce::sendNotificationSync); break;
                case 1: strip.pan.setValue(coordinate(-1.5f, 1.5f), juce::sendNotificationSync); break;
                // The clicks call onClick directly and so reach only the handlers.
                case 2: strip.mute.onClick(); break;
                case 3: panel->autoAimButton.onClick(); break;
                case 4: panel->targetBox.setSelectedId(std::uniform_int_distribution<int>(1, 2)(random), juce::sendNotificationSync); break;
                default: (chance(0.5) ? panel->addButton : panel->removeButton).onClick(); break;
                }
            }
            else if (chance(0.2))
            {
                // The processor moves the scene under the stage.
                source.current.microphones[0].x = coordinate(0.0f, 1.0f);
                ++source.current.revision;
                // The stage is told to refresh at once, so later presses use the moved scene.
                static_cast<qw::ui::MicrophoneStage&>(*view).refresh();
            }
            expectEveryHandOverValid(source, checked);
            if (HasFatalFailure())
                return;
        }
        auto const sets = std::count_if(source.log.begin(), source.log.end(), [](auto const& c) { return c.op == "set"; });
        // A floor of 200 sets keeps the property from passing on a walk that hands nothing over.
        EXPECT_GT(sets, 200) << "the walk should hand many scenes over";
        // The button may still be down here, so destruction has to close any gesture left open.
        view.reset();
        EXPECT_EQ(source.openGestures(), 0) << (panelRound ? "panel" : "stage");
    }
}

}
