#pragma once

#include "plugin/spec/UpdaterSession.h"
#include "plugin/ui/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace qw::ui {

// The editor's window onto the updater: a transparent layer over the whole
// editor. Closed, it shows only the "Updates" chrome button in the header,
// and only while the updater has something to say; every other click passes
// through to the editor below. Open, it dims the editor under a modal sheet
// with the status, the pending products, the mode toggles and the actions
// that fit the state.
//
// The panel holds no updater logic. It copies the session's view whenever
// its sequence moves (the editor calls poll() on every tick) and sends each
// action through a call posted to the message thread that carries the
// generation it was clicked in: a click made against a view that has since
// been replaced, or a sheet that has since closed, is dropped rather than
// applied to a situation the user never saw. At most one action is in flight.
class UpdaterPanel : public juce::Component
{
public:
    UpdaterPanel(std::shared_ptr<qw::spec::UpdaterSession> session, Theme& theme);
    ~UpdaterPanel() override;

    void poll();
    void updateView();
    void resized() override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(juce::KeyPress const& key) override;

    // No control characters, bidirectional controls, markup or links, and at
    // most 1024 bytes of UTF-8: the service's texts are outside input.
    [[nodiscard]] static bool safeText(juce::String const& text);

    void moveFocus(juce::Component& target);
    void configure(juce::TextButton& button, juce::String const& id, juce::String const& text,
                   juce::String const& tooltip);

    // Posts one session operation; see the class comment.
    template <typename Action>
    void queue(Action action)
    {
        auto target = session;
        if (actionPending)
            return;
        actionPending = true;
        auto const noted = generation;
        juce::Component::SafePointer<UpdaterPanel> self(this);
        juce::MessageManager::callAsync([self, noted, target, action]() mutable {
            auto* panel = self.getComponent();
            if (panel == nullptr || !panel->open || panel->generation != noted)
                return;
            panel->actionPending = false;
            if (target != nullptr)
                action(*target);
        });
    }

    // The status line and the product list as the open sheet shows them.
    juce::String statusText() const;
    juce::String productText() const;

    std::shared_ptr<qw::spec::UpdaterSession> session;
    Theme& theme;
    qw::spec::UpdaterViewSnapshot view;
    bool hasView = false;
    bool open = false;
    bool actionPending = false;
    std::uint64_t generation = 0;
    juce::Rectangle<int> chromeBounds;

    juce::Component sheet;
    juce::TextButton chromeButton;
    juce::TextButton automaticToggle;
    juce::TextButton notifyToggle;
    juce::TextButton checkButton;
    juce::TextButton updateButton;
    juce::TextButton updateAlwaysButton;
    juce::TextButton notNowButton;
    juce::TextButton retryButton;
    juce::TextButton closeButton;
    // Also the action row's order, left to right.
    std::array<juce::TextButton*, 6> const actionButtons { &closeButton,    &notNowButton, &updateAlwaysButton,
                                                           &retryButton,    &checkButton,  &updateButton };
    juce::Label titleLabel;
    juce::Label messageLabel;
    juce::Label productsLabel;

    std::function<void(juce::String const&)> onStatusAnnounced;
    std::function<void(juce::String const&)> onFocusMoved;
    std::function<void()> onBeforeOpen;
    // Called with the panel when the sheet opens and with null when it closes.
    std::function<void(juce::Component*)> onModalChanged;

private:
    void openSheet();
    void closeSheet();
    juce::TextButton& focusTarget();
    juce::Rectangle<int> box() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UpdaterPanel)
};

}
