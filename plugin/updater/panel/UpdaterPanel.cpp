/*
 * Drives the updater panel. The constructor wires each button either to opening or closing the
 * sheet or to queueing one session call, then polls once so a view exists before the first layout.
 * poll copies the session's snapshot only when its sequence moves, and bumps the generation that
 * queued calls are checked against. It then hands off to updateView, which derives the visible
 * controls, the primary action, the keyboard order and finally the layout from the stored view and
 * the open flag. A message that fails safeText falls back to the state's built-in text, and
 * product rows that fail are left out. Closing the sheet also bumps the generation, so a click
 * still in flight is dropped.
 */
#include "plugin/updater/panel/UpdaterPanel.h"

#include "plugin/ui/ComponentProperties.h"
#include "plugin/ui/ControlSemantics.h"

#include <algorithm>

namespace qw::ui {

namespace {

using state = qw::spec::UpdaterState;
using qw::spec::UpdaterDecision;
using qw::spec::UpdaterMode;
using qw::spec::UpdaterSession;

// Size of the centred sheet box. resized places every sheet child at fixed offsets from its
// top-left corner; the 384 px content width plus 25 px margins on each side makes up the 434.
constexpr int boxWidth = 434;
constexpr int boxHeight = 322;
constexpr float boxCorner = 4.2f;

juce::String utf8(char const* text)
{
    return juce::String::fromUTF8(text);
}

// Bytes of one character in UTF-8; what cannot be encoded counts as the
// replacement character would.
int utf8Length(juce::juce_wchar c)
{
    // Surrogate values fall below 0x10000 and so count 3. Values past 0x10FFFF also count 3, as
    // the replacement character would. Examples: 'a' is 1 byte, and a character in the 0x800 to
    // 0xFFFF band is 3.
    auto const u = static_cast<std::uint32_t>(c);
    if (u < 0x80)
        return 1;
    if (u < 0x800)
        return 2;
    if (u < 0x10000 || u > 0x10FFFF)
        return 3;
    return 4;
}

bool forbiddenCharacter(juce::juce_wchar c)
{
    auto const u = static_cast<std::uint32_t>(c);
    // This refuses the C0 controls, DEL and the C1 block, then the listed bidirectional-format
    // code points and ranges. '<' and '>' are refused as markup. Neighbours such as U+00A0, U+2029
    // and U+2065 pass.
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x061C || u == 0x200E || u == 0x200F
           || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x206F) || u == '<' || u == '>';
}

juce::String defaultText(state s)
{
    // A state with no case here, such as an out-of-range value, gets an empty string. poll and
    // openSheet then skip the announcement for it.
    switch (s)
    {
        case state::idle: return juce::translate("Ready to check for updates.");
        case state::checking: return juce::translate(utf8("Checking for updates\xe2\x80\xa6"));
        case state::available: return juce::translate("An update is available.");
        case state::downloading: return juce::translate(utf8("Downloading update\xe2\x80\xa6"));
        case state::readyToRestart: return juce::translate("An update is ready. Restart your DAW to apply it.");
        case state::elevationRequired: return juce::translate("Permission is required to install this update.");
        case state::current: return juce::translate(utf8("You\xe2\x80\x99re up to date."));
        case state::retryableError: return juce::translate("Update failed. Try again.");
    }
    return {};
}

}

UpdaterPanel::UpdaterPanel(std::shared_ptr<UpdaterSession> updaterSession, Theme& editorTheme)
    : session(std::move(updaterSession)), theme(editorTheme)
{
    setComponentID("qw.updater.chrome");
    setInterceptsMouseClicks(false, true);
    setFocusContainerType(FocusContainerType::keyboardFocusContainer);

    configure(chromeButton, "qw.updater.status", juce::translate("Updates"), juce::translate("Open software updates"));
    configure(automaticToggle, "qw.updater.mode.automatic", juce::translate("Automatic updates"),
              juce::translate("Download and apply updates automatically"));
    configure(notifyToggle, "qw.updater.mode.notify", juce::translate("Notify before updating"),
              juce::translate("Check automatically and ask before updating"));
    configure(checkButton, "qw.updater.check", juce::translate("Check now"), juce::translate("Check for updates now"));
    configure(updateButton, "qw.updater.update", juce::translate("Update"), juce::translate("Apply this update"));
    configure(updateAlwaysButton, "qw.updater.update-always",
              juce::translate(utf8("Update and don\xe2\x80\x99t ask again")),
              juce::translate("Apply this update and enable automatic updates"));
    configure(notNowButton, "qw.updater.not-now", juce::translate("Not now"),
              juce::translate("Leave this update for later"));
    configure(retryButton, "qw.updater.retry", juce::translate("Try again"), juce::translate("Try the update again"));
    configure(closeButton, "qw.updater.close", juce::translate("Close"), juce::translate("Close software updates"));
    // This must come after configure, which sets every button's text to black; set earlier, this
    // colour would be overwritten.
    chromeButton.setColour(juce::TextButton::textColourOffId, juce::Colour(0xff2e9e5b));
    chromeButton.setColour(juce::TextButton::textColourOnId, juce::Colour(0xff2e9e5b));
    // The toggles are the sheet's only display of the mode: as latches the
    // theme draws the one that is on with its glow.
    automaticToggle.getProperties().set(property::latch, true);
    notifyToggle.getProperties().set(property::latch, true);

    titleLabel.setComponentID("qw.updater.title");
    titleLabel.setText(juce::translate("Software updates"), juce::dontSendNotification);
    titleLabel.setJustificationType(juce::Justification::centred);
    messageLabel.setComponentID("qw.updater.message");
    messageLabel.setJustificationType(juce::Justification::centred);
    productsLabel.setComponentID("qw.updater.products");
    productsLabel.setJustificationType(juce::Justification::centredTop);
    // The labels let clicks fall through to whatever lies under them.
    for (auto* label : { &titleLabel, &messageLabel, &productsLabel })
    {
        label->setInterceptsMouseClicks(false, false);
        addAndMakeVisible(*label);
    }

    // Sheet-changing buttons act at once. Every session action goes through queue, so it is posted
    // and checked against the generation when it runs.
    chromeButton.onClick = [this] { openSheet(); };
    automaticToggle.onClick = [this] { queue([](UpdaterSession& s) { s.setMode(UpdaterMode::automatic); }); };
    notifyToggle.onClick = [this] { queue([](UpdaterSession& s) { s.setMode(UpdaterMode::notify); }); };
    checkButton.onClick = [this] { queue([](UpdaterSession& s) { s.check(); }); };
    updateButton.onClick = [this] { queue([](UpdaterSession& s) { s.respond(UpdaterDecision::updateOnce); }); };
    updateAlwaysButton.onClick = [this] {
        queue([](UpdaterSession& s) { s.respond(UpdaterDecision::updateAndAutomatic); });
    };
    notNowButton.onClick = [this] { queue([](UpdaterSession& s) { s.respond(UpdaterDecision::notNow); }); };
    retryButton.onClick = [this] { queue([](UpdaterSession& s) { s.retry(); }); };
    closeButton.onClick = [this] { closeSheet(); };

    // Starting keyboard order, chrome first (101) through retry (109). updateView renumbers the
    // visible action buttons from 1001, while hidden ones keep these values; for example
    // closeButton keeps 108.
    int order = 101;
    for (auto* button : { &chromeButton, &automaticToggle, &notifyToggle, &checkButton, &updateButton,
                          &updateAlwaysButton, &notNowButton, &closeButton, &retryButton })
        button->setExplicitFocusOrder(order++);

    sheet.setComponentID("qw.updater.sheet");
    sheet.setInterceptsMouseClicks(false, false);
    // The sheet starts hidden; updateView shows it only while open.
    addChildComponent(sheet);

    // This must come last, because updateView touches every child configured above. Being the
    // first poll, it is always accepted, which sets the generation to 1 without announcing
    // anything.
    poll();
}

UpdaterPanel::~UpdaterPanel() = default;

void UpdaterPanel::configure(juce::TextButton& button, juce::String const& id, juce::String const& text,
                             juce::String const& tooltip)
{
    button.setComponentID(id);
    button.setButtonText(text);
    button.setTooltip(tooltip);
    setControlSemantics(button, text, tooltip);
    button.setColour(juce::TextButton::buttonColourId, juce::Colours::white);
    button.setColour(juce::TextButton::buttonOnColourId, juce::Colours::white);
    button.setColour(juce::TextButton::textColourOffId, juce::Colours::black);
    button.setColour(juce::TextButton::textColourOnId, juce::Colours::black);
    addAndMakeVisible(button);
}

bool UpdaterPanel::safeText(juce::String const& text)
{
    int bytes = 0;
    // The byte total is checked after every character, so the scan stops at the first character
    // that crosses 1024 bytes. For example, 1021 ASCII bytes plus one 3-byte character make
    // exactly 1024 and pass, while 1022 plus 3 fail. An empty text passes.
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        auto const c = p.getAndAdvance();
        bytes += utf8Length(c);
        if (bytes > 1024 || forbiddenCharacter(c))
            return false;
    }
    return !text.containsIgnoreCase("http://") && !text.containsIgnoreCase("https://");
}

juce::String UpdaterPanel::statusText() const
{
    if (view.message.isNotEmpty() && safeText(view.message))
        return view.message;
    return defaultText(view.state);
}

juce::String UpdaterPanel::productText() const
{
    // The count is clamped again here as well as in poll, so rows is never indexed past maxRows.
    auto const count = std::min<std::uint64_t>(view.rowCount, qw::spec::UpdaterViewSnapshot::maxRows);
    if (count == 0)
        return {};
    // Above eight rows only the count is shown, so row texts are not checked at all: nine rows
    // with one bad row still read "9 updates".
    if (count > 8)
        return juce::String(count) + juce::translate(" updates");
    juce::StringArray lines;
    for (std::uint64_t i = 0; i < count; ++i)
    {
        auto const& row = view.rows[i];
        // A row that fails any of its three fields is left out, so the list can come out empty
        // even when count is positive.
        if (safeText(row.productId) && safeText(row.installedVersion) && safeText(row.availableVersion))
            lines.add(row.productId + utf8(" \xe2\x80\x94 ") + row.installedVersion + utf8(" \xe2\x86\x92 ")
                      + row.availableVersion);
    }
    return lines.joinIntoString("\n");
}

void UpdaterPanel::poll()
{
    if (session == nullptr)
        return;
    auto next = session->snapshot();
    // Clamping before storing keeps every later read of rows within the array.
    next.rowCount = std::min<std::uint64_t>(next.rowCount, qw::spec::UpdaterViewSnapshot::maxRows);
    // Only a new sequence counts as news. Content changed under the same sequence stays unseen
    // until the sequence moves.
    if (hasView && next.sequence == view.sequence)
        return;
    bool const stateChanged = hasView && next.state != view.state;
    view = std::move(next);
    // A new view invalidates any call queued against the old one; clearing actionPending lets the
    // next click go out.
    ++generation;
    hasView = true;
    actionPending = false;
    updateView();
    // The announcement and focus move happen only for a change of state while the sheet is open. A
    // new message alone updates the labels quietly. An unknown state has empty text, so nothing is
    // announced, but focus still moves to closeButton.
    if (open && stateChanged)
    {
        auto const status = statusText();
        if (status.isNotEmpty() && onStatusAnnounced)
            onStatusAnnounced(status);
        moveFocus(focusTarget());
    }
}

void UpdaterPanel::updateView()
{
    auto const status = statusText();
    messageLabel.setText(status, juce::dontSendNotification);
    messageLabel.setTitle(status);

    automaticToggle.setToggleState(view.mode == UpdaterMode::automatic, juce::dontSendNotification);
    notifyToggle.setToggleState(view.mode == UpdaterMode::notify, juce::dontSendNotification);

    auto const products = productText();
    productsLabel.setText(products, juce::dontSendNotification);
    productsLabel.setTitle(products);

    auto const s = view.state;
    bool const available = s == state::available;
    // The chrome button stays visible while the sheet is closed; only the sheet's own controls
    // depend on open.
    chromeButton.setVisible(s != state::idle && s != state::checking && s != state::current);
    updateButton.setVisible(open && available);
    updateAlwaysButton.setVisible(open && available);
    notNowButton.setVisible(open && available);
    retryButton.setVisible(open && (s == state::elevationRequired || s == state::retryableError));
    checkButton.setVisible(open && (s == state::idle || s == state::current));
    closeButton.setVisible(open && !available);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &automaticToggle, &notifyToggle, &titleLabel,
                                                                        &messageLabel, &productsLabel, &sheet })
        c->setVisible(open);

    // These three buttons belong to disjoint states, so at most one is primary. The visibility set
    // above must come first because this step reads it.
    for (auto* button : { &updateButton, &retryButton, &checkButton })
        Theme::configureDialogAction(*button,
                                     button->isVisible() ? Theme::DialogAction::primary : Theme::DialogAction::plain);

    // The visible action buttons get consecutive focus orders in the row's left-to-right order,
    // starting at 1001.
    int order = 1001;
    for (auto* button : actionButtons)
        if (button->isVisible())
            button->setExplicitFocusOrder(order++);

    // The layout runs last because the action row is sized by how many buttons are now visible.
    resized();
}

juce::TextButton& UpdaterPanel::focusTarget()
{
    switch (view.state)
    {
        case state::idle:
        case state::current: return checkButton;
        case state::available: return updateButton;
        case state::elevationRequired:
        case state::retryableError: return retryButton;
        case state::checking:
        case state::downloading:
        // Every state in the enumeration has a target. An unknown value falls through to
        // closeButton, which is visible whenever the state is not available.
        case state::readyToRestart: return closeButton;
    }
    return closeButton;
}

void UpdaterPanel::moveFocus(juce::Component& target)
{
    target.grabKeyboardFocus();
    if (onFocusMoved)
        onFocusMoved(target.getComponentID());
}

void UpdaterPanel::openSheet()
{
    // Both callbacks run before the open flag is set; on a repeated open they run again.
    if (onBeforeOpen)
        onBeforeOpen();
    if (onModalChanged)
        onModalChanged(this);
    // While open, the chrome button is taken out of accessibility and keyboard focus; closeSheet
    // restores both.
    chromeButton.setAccessible(false);
    chromeButton.setWantsKeyboardFocus(false);
    open = true;
    // Intercepting clicks on the panel itself makes the dimmed area swallow clicks that used to
    // pass to the editor.
    setInterceptsMouseClicks(true, true);
    sheet.setVisible(true);
    toFront(false);
    // This must run after open is set, so that the action buttons and the sheet show. Opening
    // leaves the generation unchanged, so a call queued while open stays valid.
    updateView();
    auto const status = statusText();
    if (status.isNotEmpty() && onStatusAnnounced)
        onStatusAnnounced(status);
    moveFocus(focusTarget());
    repaint();
}

void UpdaterPanel::closeSheet()
{
    // Bumping the generation drops any call still in flight from the open sheet.
    ++generation;
    setInterceptsMouseClicks(false, true);
    chromeButton.setAccessible(true);
    chromeButton.setWantsKeyboardFocus(true);
    open = false;
    actionPending = false;
    if (onModalChanged)
        onModalChanged(nullptr);
    updateView();
    chromeButton.grabKeyboardFocus();
    // The chrome button's ID is reported even when it is hidden, as in the current state.
    if (onFocusMoved)
        onFocusMoved(chromeButton.getComponentID());
    repaint();
}

bool UpdaterPanel::keyPressed(juce::KeyPress const& key)
{
    if (!open)
        return false;
    auto const modifiers = key.getModifiers();
    // Any Shift, Ctrl or Alt leaves the key to the editor, even Escape.
    if (modifiers.isShiftDown() || modifiers.isCtrlDown() || modifiers.isAltDown())
        return false;
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        closeSheet();
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::returnKey)
    {
        // Return presses the first visible, enabled primary candidate through its onClick, so it
        // follows the same pending and generation rules as a click. In checking none is visible,
        // and the key is not consumed.
        for (auto* button : { &updateButton, &retryButton, &checkButton })
            if (button->isVisible() && button->isEnabled())
            {
                if (button->onClick)
                    button->onClick();
                return true;
            }
    }
    return false;
}

juce::Rectangle<int> UpdaterPanel::box() const
{
    // The box is centred. For example, a 714 × 448 panel gives ((714 − 434) / 2, (448 − 322) / 2)
    // = (140, 63).
    return { (getWidth() - boxWidth) / 2, (getHeight() - boxHeight) / 2, boxWidth, boxHeight };
}

void UpdaterPanel::resized()
{
    // The editor's chromeBounds are used once they are at least 1 × 1. Until then a fallback sits
    // 186 px from the right edge, e.g. x = 528 on a 714 px panel.
    if (chromeBounds.getWidth() >= 1 && chromeBounds.getHeight() >= 1)
        chromeButton.setBounds(chromeBounds);
    else
        chromeButton.setBounds(getWidth() - 186, 43, 57, 18);
    sheet.setBounds(getLocalBounds());

    auto const b = box();
    int const ox = b.getX(), oy = b.getY();
    titleLabel.setBounds(ox, oy, boxWidth, 36);
    messageLabel.setBounds(ox + 25, oy + 44, 384, 35);
    productsLabel.setBounds(ox + 25, oy + 107, 384, 147);
    automaticToggle.setBounds(ox + 28, oy + 82, 186, 22);
    notifyToggle.setBounds(ox + 220, oy + 82, 186, 22);

    int const shown = static_cast<int>(
        std::count_if(actionButtons.begin(), actionButtons.end(), [](auto* button) { return button->isVisible(); }));
    // The 384 px row is split evenly, and `left` caps the last cell. Each button is inset by 3 px
    // on each side. For example, three buttons in a box at x 140 get 128 px cells: 122 px buttons
    // at x 168, 296 and 424, at y 63 + 290 = 353.
    int const cell = shown > 0 ? 384 / shown : 384;
    int x = ox + 25;
    int left = 384;
    for (auto* button : actionButtons)
    {
        if (!button->isVisible())
            continue;
        int const w = std::min(cell, left);
        button->setBounds(x + 3, oy + 290, std::max(0, w - 6), 21);
        x += w;
        left -= w;
    }
}

void UpdaterPanel::paint(juce::Graphics& g)
{
    // Closed, the panel paints nothing, so the editor below shows unchanged.
    if (!open)
        return;
    // An alpha of 0.64 gives about 163 of 255 over the whole panel.
    g.fillAll(juce::Colours::black.withAlpha(0.64f));
    auto const b = box().toFloat();
    // The fill is read from this theme at paint time, so a changed token shows without a poll. The
    // outline's colour comes from the shared tokens instead.
    g.setColour(Theme::colourOr(theme.baseTokens, "panel", "fill"));
    g.fillRoundedRectangle(b, boxCorner);
    g.setColour(Theme::visualPaletteFrom(Theme::sharedTokens()).event);
    g.drawRoundedRectangle(b, boxCorner, 0.7f);
}

}
