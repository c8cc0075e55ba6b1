/*
 * Builds the updater overlay with a hidden status button and caches the session's latest view,
 * copying a snapshot only when its sequence has moved.
 */
#include "plugin/updater/UpdaterPanel.h"

namespace qw::ui {

UpdaterPanel::UpdaterPanel(std::shared_ptr<qw::spec::UpdaterSession> updaterSession, Theme& editorTheme)
    : session(std::move(updaterSession)), theme(editorTheme)
{
    setComponentID("qw.updater.chrome");
    // The panel itself takes no clicks, while its children still can.
    setInterceptsMouseClicks(false, true);
    chromeButton.setButtonText(juce::translate("Updates"));
    chromeButton.setComponentID("qw.updater.status");
    addChildComponent(chromeButton);
    poll();
}

UpdaterPanel::~UpdaterPanel() = default;

void UpdaterPanel::poll()
{
    if (session == nullptr)
        return;
    auto snapshot = session->snapshot();
    if (hasView && snapshot.sequence == view.sequence)
        return;
    view = std::move(snapshot);
    hasView = true;
}

void UpdaterPanel::resized()
{
    // With no usable chromeBounds, the button falls back to a fixed rectangle measured from the
    // panel's right edge.
    if (chromeBounds.getWidth() < 1 || chromeBounds.getHeight() < 1)
        chromeButton.setBounds(getWidth() - 186, 43, 57, 18);
    else
        chromeButton.setBounds(chromeBounds);
}

}
