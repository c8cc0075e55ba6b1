#pragma once

#include "plugin/spec/UpdaterSession.h"
#include "plugin/ui/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace qw::ui {

// The editor's window onto the updater: a transparent layer over the whole
// editor with a small chrome button in the header. Clicks anywhere but on its
// own controls pass through to the editor below. The editor sets
// `chromeBounds` before it calls resized() and polls it on every tick.
class UpdaterPanel : public juce::Component
{
public:
    UpdaterPanel(std::shared_ptr<qw::spec::UpdaterSession> session, Theme& theme);
    ~UpdaterPanel() override;

    // Reads the session's snapshot; updates the panel when its sequence moved.
    void poll();

    void resized() override;

    std::shared_ptr<qw::spec::UpdaterSession> session;
    Theme& theme;
    qw::spec::UpdaterViewSnapshot view;
    bool hasView = false;
    juce::Rectangle<int> chromeBounds;
    juce::TextButton chromeButton;
    // Called with the panel when its sheet opens and with null when it closes.
    std::function<void(juce::Component*)> onModalChanged;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UpdaterPanel)
};

}
