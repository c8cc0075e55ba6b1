// The updates panel headless: painted into software images, with messages
// pumped by hand and a session whose view the test sets.
#include "plugin/spec/BuiltinTheme.h"
#include "plugin/ui/ComponentProperties.h"
#include "plugin/updater/panel/UpdaterPanel.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace qw::ui {
namespace {

using state = qw::spec::UpdaterState;
using qw::spec::UpdaterDecision;
using qw::spec::UpdaterMode;
using qw::spec::UpdaterViewSnapshot;
using R = juce::Rectangle<int>;

// Expected strings with escapes are built the same way the panel builds its texts, so comparisons
// are between equal UTF-8 decodings.
juce::String utf8(char const* text)
{
    return juce::String::fromUTF8(text);
}

// A session whose view the test sets; every command is logged.
class FakeUpdaterSession : public qw::spec::UpdaterSession
{
public:
    // snapshot returns this by value, so the panel sees a copy taken at poll time. Editing it
    // directly without publish keeps the old sequence, and the panel ignores the edit.
    UpdaterViewSnapshot view;
    std::vector<std::string> calls;

    // Changes the view and moves its sequence, as the session does on news.
    template <typename Change>
    void publish(Change change)
    {
        // The sequence moves after the change, so the next poll sees a complete new view.
        change(view);
        ++view.sequence;
    }
    void publishState(state s)
    {
        publish([s](UpdaterViewSnapshot& v) { v.state = s; });
    }

    UpdaterViewSnapshot snapshot() const override { return view; }
    void setMode(UpdaterMode mode) override
    {
        calls.push_back(mode == UpdaterMode::automatic ? "setMode automatic"
                        : mode == UpdaterMode::notify  ? "setMode notify"
                                                       : "setMode manual");
    }
    void check() override { calls.push_back("check"); }
    void check(std::function<void(bool)> callback) override
    {
        calls.push_back("check with callback");
        // The callback is answered synchronously with false.
        callback(false);
    }
    void respond(UpdaterDecision decision) override
    {
        static char const* const names[] = { "updateOnce", "updateAndAutomatic", "notNow", "dismissAndManual" };
        // The name is looked up by the decision's integer value.
        calls.push_back(std::string("respond ") + names[static_cast<int>(decision)]);
    }
    void retry() override { calls.push_back("retry"); }
};

class Panel : public ::testing::Test
{
protected:
    Panel()
    {
        // The built-in theme's resolved style goes into both this theme and the shared tokens.
        // That gives the paint tests fixed colours, such as the white box and the event colour
        // asserted below.
        theme.baseTokens = qw::spec::resolveStyle(qw::spec::baked::aloftTheme().base, "basic");
        Theme::sharedTokens() = theme.baseTokens;
        // Any start value works, because the panel accepts its first poll whatever the sequence;
        // later publishes step it from here.
        session->view.sequence = 1;
    }
    ~Panel() override
    {
        // The theme is detached before teardown, and the shared tokens the constructor overwrote
        // are restored, so later tests start from them.
        if (panel != nullptr)
            panel->setLookAndFeel(nullptr);
        Theme::sharedTokens() = savedTokens;
    }

    UpdaterPanel& make(state s = state::idle)
    {
        // The state is set before construction because the constructor's own poll is what shows
        // it. With bounds of 714 × 448, the box sits at (140, 63).
        session->view.state = s;
        panel = std::make_unique<UpdaterPanel>(session, theme);
        panel->setLookAndFeel(&theme);
        panel->onFocusMoved = [this](juce::String const& id) { focus.push_back(id.toStdString()); };
        panel->onStatusAnnounced = [this](juce::String const& text) { announced.push_back(text.toStdString()); };
        panel->setBounds(0, 0, 714, 448);
        return *panel;
    }
    void openSheet()
    {
        // The chrome button's onClick is called directly, so the sheet opens even in states where
        // the chrome button is hidden.
        panel->chromeButton.onClick();
    }
    // Buttons are driven through onClick rather than the mouse, so a hidden button still acts.
    // closeSheet can therefore be reached in the available state, where closeButton is not shown.
    void click(juce::TextButton& button) { button.onClick(); }
    void pump() { qw::test::pumpMessages(5); }

    // Only direct children are collected, by component ID. Every label and button is a direct
    // child of the panel, and the sheet is an empty one.
    std::set<std::string> visibleIds() const
    {
        std::set<std::string> ids;
        for (auto* child : panel->getChildren())
            if (child->isVisible())
                ids.insert(child->getComponentID().toStdString());
        return ids;
    }

    juce::Image paint()
    {
        // The image is cleared to transparent, so any pixel with alpha comes from the panel's
        // painting.
        juce::Image image(juce::Image::ARGB, panel->getWidth(), panel->getHeight(), true);
        juce::Graphics g(image);
        panel->paintEntireComponent(g, false);
        return image;
    }

    // Member initialisers run before the constructor body, so this holds the tokens from before
    // the fixture replaced them.
    qw::spec::ThemeTokens const savedTokens = Theme::sharedTokens();
    Theme theme;
    // Loops replace this before each make, so every panel holds a session with an empty call log.
    std::shared_ptr<FakeUpdaterSession> session = std::make_shared<FakeUpdaterSession>();
    std::unique_ptr<UpdaterPanel> panel;
    std::vector<std::string> focus;
    std::vector<std::string> announced;
};

TEST_F(Panel, EveryStateClosedAndOpen)
{
    struct Case
    {
        qw::spec::UpdaterState state;
        juce::String status;
        std::vector<std::string> row; // left to right
        std::string target;
    };
    // The out-of-range value 9 has no default text, shows only the close button and focuses it.
    Case const cases[] = {
        { state::idle, "Ready to check for updates.", { "qw.updater.close", "qw.updater.check" }, "qw.updater.check" },
        { state::checking, utf8("Checking for updates\xe2\x80\xa6"), { "qw.updater.close" }, "qw.updater.close" },
        { state::available,
          "An update is available.",
          { "qw.updater.not-now", "qw.updater.update-always", "qw.updater.update" },
          "qw.updater.update" },
        { state::downloading, utf8("Downloading update\xe2\x80\xa6"), { "qw.updater.close" }, "qw.updater.close" },
        { state::readyToRestart,
          "An update is ready. Restart your DAW to apply it.",
          { "qw.updater.close" },
          "qw.updater.close" },
        { state::elevationRequired,
          "Permission is required to install this update.",
          { "qw.updater.close", "qw.updater.retry" },
          "qw.updater.retry" },
        { state::current, utf8("You\xe2\x80\x99re up to date."), { "qw.updater.close", "qw.updater.check" },
          "qw.updater.check" },
        { state::retryableError, "Update failed. Try again.", { "qw.updater.close", "qw.updater.retry" },
          "qw.updater.retry" },
        { static_cast<state>(9), "", { "qw.updater.close" }, "qw.updater.close" },
    };
    // The action row's cells for one, two and three buttons.
    std::map<std::size_t, std::vector<R>> const rows = {
        { 1, { R(168, 353, 378, 21) } },
        { 2, { R(168, 353, 186, 21), R(360, 353, 186, 21) } },
        { 3, { R(168, 353, 122, 21), R(296, 353, 122, 21), R(424, 353, 122, 21) } },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE("state " + std::to_string(static_cast<int>(c.state)));
        session = std::make_shared<FakeUpdaterSession>();
        session->view.sequence = 1;
        focus.clear();
        auto& p = make(c.state);
        bool const chrome = c.state != state::idle && c.state != state::checking && c.state != state::current;
        // No chrome bounds were given, so the fallback x is 714 − 186 = 528.
        EXPECT_EQ(p.chromeButton.getBounds(), R(528, 43, 57, 18)) << "no chrome bounds from the editor";

        std::set<std::string> closed;
        if (chrome)
            closed.insert("qw.updater.status");
        EXPECT_EQ(visibleIds(), closed);
        EXPECT_EQ(p.messageLabel.getText(), c.status);

        openSheet();
        auto expected = closed;
        expected.insert({ "qw.updater.mode.automatic", "qw.updater.mode.notify", "qw.updater.title",
                          "qw.updater.message", "qw.updater.products", "qw.updater.sheet" });
        expected.insert(c.row.begin(), c.row.end());
        EXPECT_EQ(visibleIds(), expected);
        EXPECT_EQ(p.messageLabel.getText(), c.status);
        EXPECT_EQ(p.messageLabel.getTitle(), c.status);
        ASSERT_FALSE(focus.empty());
        EXPECT_EQ(focus.back(), c.target);
        // The title sits at the box's top-left corner, (140, 63).
        EXPECT_EQ(p.titleLabel.getBounds().getPosition(), juce::Point<int>(140, 63)) << "the box";
        EXPECT_EQ(p.automaticToggle.getBounds(), R(168, 145, 186, 22));
        EXPECT_EQ(p.notifyToggle.getBounds(), R(360, 145, 186, 22));

        auto const& cells = rows.at(c.row.size());
        // The visible buttons take 1001 onward in row order.
        int order = 1001;
        for (std::size_t i = 0; i < c.row.size(); ++i)
        {
            auto* button = p.findChildWithID(juce::String(c.row[i]));
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->getBounds(), cells[i]) << c.row[i];
            EXPECT_EQ(button->getExplicitFocusOrder(), order++) << c.row[i];
        }
        // The dialog-action property reads 1 for the visible primary candidate and 0 for the
        // hidden ones.
        for (auto* button : { &p.updateButton, &p.retryButton, &p.checkButton })
            EXPECT_EQ((int) button->getProperties()[property::dialogAction], button->isVisible() ? 1 : 0)
                << button->getComponentID();
        // Hidden buttons keep the order they had.
        if (c.state == state::available)
        {
            // closeButton was never visible while this panel existed, so it keeps its starting
            // order. Counting from 101, it is the eighth button: 108.
            EXPECT_EQ(p.closeButton.getExplicitFocusOrder(), 108);
        }

        // In the available state this closes the sheet through a hidden button's onClick.
        click(p.closeButton);
        EXPECT_EQ(visibleIds(), closed) << "closed again";
        panel->setLookAndFeel(nullptr);
        panel.reset();
    }
}

TEST_F(Panel, SafeText)
{
    struct Case
    {
        char const* name;
        juce::String text;
        bool passes;
    };
    auto const euroAt = [](int asciiBefore) { return juce::String::repeatedString("a", asciiBefore) + utf8("\xe2\x82\xac"); };
    auto const with = [](juce::juce_wchar c) {
        juce::String s("ab");
        s += juce::String::charToString(c);
        return s + "cd";
    };
    Case const cases[] = {
        { "empty", "", true },
        { "1024 bytes", juce::String::repeatedString("a", 1024), true },
        { "1025 bytes", juce::String::repeatedString("a", 1025), false },
        { "euro ends at 1024", euroAt(1021), true },
        { "euro across the limit", euroAt(1022), false },
        { "less than", "a < b", false },
        { "greater than", "a > b", false },
        { "HTTPS", "see HTTPS://example.test", false },
        { "mixed case http", "see hTtP://example.test", false },
        { "no scheme", "see example.test/https", true },
        { "tab", with(0x09), false },
        { "U+007F", with(0x7F), false },
        { "U+0085", with(0x85), false },
        { "U+009F", with(0x9F), false },
        { "U+061C", with(0x061C), false },
        { "U+200E", with(0x200E), false },
        { "U+202E", with(0x202E), false },
        { "U+2066", with(0x2066), false },
        { "U+206F", with(0x206F), false },
        { "U+00A0", with(0x00A0), true },
        { "U+2029", with(0x2029), true },
        { "U+2065", with(0x2065), true },
    };
    for (auto const& c : cases)
        EXPECT_EQ(UpdaterPanel::safeText(c.text), c.passes) << c.name;
}

TEST_F(Panel, MessagesThatFailShowTheDefault)
{
    auto& p = make(state::available);
    struct Case
    {
        char const* name;
        juce::String message;
        juce::String shown;
    };
    Case const cases[] = {
        { "plain", "Aloft 1.1 is ready.", "Aloft 1.1 is ready." },
        { "empty", "", "An update is available." },
        { "link", "get it at HTTPS://x.test", "An update is available." },
        { "markup", "<b>now</b>", "An update is available." },
        { "tab", "a\tb", "An update is available." },
        { "override", utf8("a\xe2\x80\xae" "b"), "An update is available." },
        { "too long", juce::String::repeatedString("a", 1025), "An update is available." },
    };
    for (auto const& c : cases)
    {
        // Each publish moves the sequence, so every case reaches the labels.
        session->publish([&](UpdaterViewSnapshot& v) { v.message = c.message; });
        p.poll();
        EXPECT_EQ(p.messageLabel.getText(), c.shown) << c.name;
    }
}

TEST_F(Panel, ProductLines)
{
    auto& p = make(state::available);
    auto const line = [](int i) {
        return "p" + juce::String(i) + utf8(" \xe2\x80\x94 1.0.0 \xe2\x86\x92 1.1.0");
    };
    // All 64 rows are filled whatever the count, so the clamp test below has rows to read. Row
    // `bad` carries '<' in its available version.
    auto const rows = [&](int n, int bad = -1) {
        session->publish([&](UpdaterViewSnapshot& v) {
            v.rowCount = (std::uint64_t) n;
            for (int i = 0; i < 64; ++i)
                v.rows[(size_t) i] = { "p" + juce::String(i), "Label", "1.0.0", i == bad ? "1.1.0<" : "1.1.0" };
        });
        p.poll();
        return p.productsLabel.getText();
    };
    EXPECT_EQ(rows(0), "");
    juce::StringArray eight;
    for (int i = 0; i < 8; ++i)
        eight.add(line(i));
    EXPECT_EQ(rows(8), eight.joinIntoString("\n"));
    EXPECT_EQ(p.productsLabel.getTitle(), eight.joinIntoString("\n"));
    eight.remove(3);
    EXPECT_EQ(rows(8, 3), eight.joinIntoString("\n")) << "a row with '<' is left out";
    // The one row that fails leaves an empty string, not a count.
    EXPECT_EQ(rows(1, 0), "") << "the only row fails";
    EXPECT_EQ(rows(9), "9 updates");
    // Above eight rows the texts are not checked.
    EXPECT_EQ(rows(9, 2), "9 updates") << "counted, shown or not";
    EXPECT_EQ(rows(64), "64 updates");
    // poll clamps the count to the rows that exist before productText reads them.
    session->publish([](UpdaterViewSnapshot& v) { v.rowCount = 1000; });
    p.poll();
    EXPECT_EQ(p.productsLabel.getText(), "64 updates") << "a count beyond the rows is clamped";
}

TEST_F(Panel, PollChangesOnlyOnANewSequence)
{
    auto& p = make(state::checking);
    EXPECT_TRUE(p.hasView);
    openSheet();
    auto const gen = p.generation;
    focus.clear();
    announced.clear();

    // The same sequence with other content changes nothing.
    session->view.message = "not seen";
    p.poll();
    EXPECT_EQ(p.generation, gen);
    EXPECT_EQ(p.messageLabel.getText(), utf8("Checking for updates\xe2\x80\xa6"));

    // A new message alone: the text and title follow, nothing is announced
    // and the focus stays.
    session->publish([](UpdaterViewSnapshot& v) { v.message = "Still checking"; });
    p.poll();
    // Each accepted view adds exactly one to the generation.
    EXPECT_EQ(p.generation, gen + 1);
    EXPECT_EQ(p.messageLabel.getText(), "Still checking");
    EXPECT_EQ(p.messageLabel.getTitle(), "Still checking");
    EXPECT_TRUE(focus.empty());
    EXPECT_TRUE(announced.empty());

    // A new state announces its text and moves the focus to its target.
    session->publish([](UpdaterViewSnapshot& v) {
        v.state = state::available;
        v.message = "";
    });
    p.poll();
    EXPECT_EQ(announced, std::vector<std::string> { "An update is available." });
    EXPECT_EQ(focus, std::vector<std::string> { "qw.updater.update" });

    // An unknown state has no text: the focus moves, nothing is announced.
    session->publishState(static_cast<state>(9));
    p.poll();
    EXPECT_EQ(announced.size(), 1u);
    EXPECT_EQ(focus.back(), "qw.updater.close");
}

TEST_F(Panel, FirstPollCountsAsUnchanged)
{
    // Sequence 0 is still accepted, because the panel has no view yet.
    session->view.sequence = 0;
    auto& p = make(state::available);
    EXPECT_TRUE(p.hasView);
    // The constructor's poll is the first accepted view. It sets the generation to 1, and since no
    // previous state existed, nothing is announced or focused.
    EXPECT_EQ(p.generation, 1u);
    EXPECT_TRUE(announced.empty());
    EXPECT_TRUE(focus.empty());
}

TEST_F(Panel, EachPostingButtonSendsItsCall)
{
    struct Case
    {
        qw::spec::UpdaterState state;
        // A member pointer picks the button on each new panel instance.
        juce::TextButton UpdaterPanel::*button;
        char const* call;
    };
    Case const cases[] = {
        { state::available, &UpdaterPanel::updateButton, "respond updateOnce" },
        { state::available, &UpdaterPanel::updateAlwaysButton, "respond updateAndAutomatic" },
        { state::available, &UpdaterPanel::notNowButton, "respond notNow" },
        { state::retryableError, &UpdaterPanel::retryButton, "retry" },
        { state::elevationRequired, &UpdaterPanel::retryButton, "retry" },
        { state::idle, &UpdaterPanel::checkButton, "check" },
        { state::current, &UpdaterPanel::checkButton, "check" },
        { state::idle, &UpdaterPanel::automaticToggle, "setMode automatic" },
        { state::idle, &UpdaterPanel::notifyToggle, "setMode notify" },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.call);
        session = std::make_shared<FakeUpdaterSession>();
        session->view.sequence = 1;
        auto& p = make(c.state);
        openSheet();
        click(p.*(c.button));
        // The click only posts through the message thread; the session sees nothing until messages
        // are pumped.
        EXPECT_TRUE(session->calls.empty()) << "posted, not called";
        pump();
        EXPECT_EQ(session->calls, std::vector<std::string> { c.call });
        panel->setLookAndFeel(nullptr);
        panel.reset();
    }
}

TEST_F(Panel, StaleAndSecondClicksAreDropped)
{
    auto& p = make(state::available);
    openSheet();

    // A new view before the posted call runs.
    click(p.updateButton);
    session->publish([](UpdaterViewSnapshot& v) { v.message = "changed"; });
    // The new view bumps the generation and clears the pending flag, so the posted call finds a
    // mismatch and returns without calling the session.
    p.poll();
    pump();
    EXPECT_TRUE(session->calls.empty());
    EXPECT_FALSE(p.actionPending);

    // Escape before it runs.
    click(p.updateButton);
    // Escape closes the sheet, which bumps the generation, so the call posted before it is
    // dropped.
    EXPECT_TRUE(p.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    pump();
    EXPECT_TRUE(session->calls.empty());

    // A second click while pending is dropped, even on another button.
    openSheet();
    click(p.updateButton);
    click(p.notNowButton);
    click(p.updateButton);
    pump();
    EXPECT_EQ(session->calls, std::vector<std::string> { "respond updateOnce" });

    // Once the posted call has run, the next click goes out with no new view:
    // the pending flag ends with the call, not with the answer.
    click(p.notNowButton);
    pump();
    EXPECT_EQ(session->calls, (std::vector<std::string> { "respond updateOnce", "respond notNow" }));

    // Destroyed with a call in flight: the call finds no panel.
    click(p.updateButton);
    panel->setLookAndFeel(nullptr);
    panel.reset();
    pump();
    EXPECT_EQ(session->calls.size(), 2u);
}

TEST_F(Panel, ToggleWaitsForAViewWithItsMode)
{
    session->view.mode = UpdaterMode::notify;
    auto& p = make(state::idle);
    openSheet();
    EXPECT_FALSE(p.automaticToggle.getToggleState());
    EXPECT_TRUE(p.notifyToggle.getToggleState());
    // The click sends setMode but changes no toggle. The toggles follow only the view's mode,
    // which moves here through publish.
    click(p.automaticToggle);
    pump();
    EXPECT_EQ(session->calls, std::vector<std::string> { "setMode automatic" });
    EXPECT_FALSE(p.automaticToggle.getToggleState());
    EXPECT_TRUE(p.notifyToggle.getToggleState());
    session->publish([](UpdaterViewSnapshot& v) { v.mode = UpdaterMode::automatic; });
    p.poll();
    EXPECT_TRUE(p.automaticToggle.getToggleState());
    EXPECT_FALSE(p.notifyToggle.getToggleState());
    session->publish([](UpdaterViewSnapshot& v) { v.mode = UpdaterMode::manual; });
    p.poll();
    EXPECT_FALSE(p.automaticToggle.getToggleState());
    EXPECT_FALSE(p.notifyToggle.getToggleState());
}

TEST_F(Panel, OpeningAndClosing)
{
    for (auto s : { state::available, state::current })
    {
        SCOPED_TRACE("state " + std::to_string(static_cast<int>(s)));
        session = std::make_shared<FakeUpdaterSession>();
        session->view.sequence = 1;
        focus.clear();
        announced.clear();
        auto& p = make(s);
        std::vector<std::string> events;
        p.onBeforeOpen = [&] { events.push_back("before open"); };
        p.onModalChanged = [&](juce::Component* owner) {
            events.push_back(owner == &p ? "modal panel" : owner == nullptr ? "modal none" : "modal other");
        };
        bool selfClicks = true, childClicks = false;
        // Closed, the panel passes clicks on itself through to the editor while its children still
        // take theirs.
        p.getInterceptsMouseClicks(selfClicks, childClicks);
        EXPECT_FALSE(selfClicks);
        EXPECT_TRUE(childClicks);

        openSheet();
        EXPECT_EQ(events, (std::vector<std::string> { "before open", "modal panel" }));
        EXPECT_FALSE(p.chromeButton.isAccessible());
        EXPECT_FALSE(p.chromeButton.getWantsKeyboardFocus());
        p.getInterceptsMouseClicks(selfClicks, childClicks);
        EXPECT_TRUE(selfClicks);
        EXPECT_EQ(announced.size(), 1u);

        // Opening again (the chrome button stays clickable over the dimmed
        // editor) runs the steps again.
        auto const gen = p.generation;
        // Each open repeats the callbacks and the announcement: two more events and a second
        // announcement, with the generation unchanged.
        openSheet();
        EXPECT_EQ(events.size(), 4u);
        EXPECT_EQ(announced.size(), 2u);
        EXPECT_EQ(p.generation, gen) << "opening leaves the generation";

        focus.clear();
        // Available shows no close button, so Escape closes there instead.
        if (s == state::available)
            EXPECT_TRUE(p.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
        else
            click(p.closeButton);
        EXPECT_FALSE(p.open);
        EXPECT_EQ(events.back(), "modal none");
        EXPECT_TRUE(p.chromeButton.isAccessible());
        EXPECT_TRUE(p.chromeButton.getWantsKeyboardFocus());
        // Focus is reported on the chrome button even in the current state, where the chrome
        // button is hidden.
        EXPECT_EQ(focus, std::vector<std::string> { "qw.updater.status" });
        EXPECT_EQ(p.chromeButton.isVisible(), s != state::current);
        p.getInterceptsMouseClicks(selfClicks, childClicks);
        EXPECT_FALSE(selfClicks);
        EXPECT_TRUE(session->calls.empty()) << "closing sends nothing";
        panel->setLookAndFeel(nullptr);
        panel.reset();
    }
}

TEST_F(Panel, Keys)
{
    struct Case
    {
        qw::spec::UpdaterState state;
        juce::KeyPress key;
        bool consumed;
        std::vector<std::string> calls;
        bool stillOpen;
    };
    using K = juce::KeyPress;
    Case const cases[] = {
        { state::available, K(K::returnKey), true, { "respond updateOnce" }, true },
        { state::elevationRequired, K(K::returnKey), true, { "retry" }, true },
        { state::retryableError, K(K::returnKey), true, { "retry" }, true },
        { state::current, K(K::returnKey), true, { "check" }, true },
        { state::checking, K(K::returnKey), false, {}, true },
        { state::available, K(K::returnKey, juce::ModifierKeys::shiftModifier, 0), false, {}, true },
        { state::available, K(K::escapeKey, juce::ModifierKeys::ctrlModifier, 0), false, {}, true },
        { state::available, K(K::escapeKey), true, {}, false },
        { state::available, K('a'), false, {}, true },
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE("state " + std::to_string(static_cast<int>(c.state)) + " key " + c.key.getTextDescription().toStdString());
        session = std::make_shared<FakeUpdaterSession>();
        session->view.sequence = 1;
        auto& p = make(c.state);
        EXPECT_FALSE(p.keyPressed(c.key)) << "closed, every key passes";
        openSheet();
        EXPECT_EQ(p.keyPressed(c.key), c.consumed);
        pump();
        EXPECT_EQ(session->calls, c.calls);
        EXPECT_EQ(p.open, c.stillOpen);
        panel->setLookAndFeel(nullptr);
        panel.reset();
    }
}

TEST_F(Panel, PaintsNothingClosedAndTheDimmedBoxOpen)
{
    make(state::idle);
    auto closed = paint();
    int inked = 0;
    for (int y = 0; y < closed.getHeight(); ++y)
        for (int x = 0; x < closed.getWidth(); ++x)
            inked += closed.getPixelAt(x, y).getAlpha() != 0 ? 1 : 0;
    EXPECT_EQ(inked, 0);

    openSheet();
    auto const open = paint();
    auto const dim = open.getPixelAt(5, 5);
    // The dim is 0.64 × 255 ≈ 163, in black.
    EXPECT_NEAR(dim.getAlpha(), 163, 1);
    EXPECT_EQ(dim.getRed(), 0);
    // The point (150, 350) lies inside the box (x 140–573, y 63–384) and left of the action row's
    // first button at x 168, so only the fill shows.
    EXPECT_EQ(open.getPixelAt(150, 350), juce::Colour(0xFFFFFFFF)) << "the box in the built-in panel colour";
    // The 0.7 px outline is centred on the box's top edge (y 63): the box's
    // first row holds 0.35 of the event colour (ff9d5c) over the white fill.
    auto const edge = open.getPixelAt(357, 63);
    ASSERT_EQ(Theme::visualPaletteFrom(Theme::sharedTokens()).event, juce::Colour(0xFFFF9D5C));
    EXPECT_EQ(edge.getRed(), 255) << edge.toString();
    EXPECT_NEAR(edge.getGreen(), 255 - 0.35 * (255 - 0x9d), 3) << edge.toString();
    EXPECT_NEAR(edge.getBlue(), 255 - 0.35 * (255 - 0x5c), 3) << edge.toString();
    EXPECT_EQ(open.getPixelAt(357, 66), juce::Colour(0xFFFFFFFF)) << "inside, clear of the outline";
    // At x 130 the point lies left of the box, which starts at x 140, so only the dim shows.
    EXPECT_EQ(open.getPixelAt(130, 200), dim) << "outside the box";
}

TEST_F(Panel, BoxColourComesFromThePanelColour)
{
    make(state::idle);
    openSheet();
    // The fill is read at paint time, so changing the token needs no poll to show.
    theme.baseTokens.colours["panel"] = juce::Colour(0xFF102030);
    EXPECT_EQ(paint().getPixelAt(150, 350), juce::Colour(0xFF102030)) << "a theme that defines the colour";
    theme.baseTokens.colours.erase("panel");
    theme.baseTokens.colours.erase("fill");
    // With both keys removed, painting must still complete.
    EXPECT_NO_THROW(paint()) << "a theme with neither";
}

// The toggles are latches: the one of the view's mode glows, none in manual.
TEST_F(Panel, TheModeToggleOfTheModeGlows)
{
    auto& p = make(state::idle);
    openSheet();
    EXPECT_TRUE((bool) p.automaticToggle.getProperties()[property::latch]);
    EXPECT_TRUE((bool) p.notifyToggle.getProperties()[property::latch]);
    // Inside the face the theme's three glow layers (alpha 0.14, 0.26, 0.9 of
    // ff9d5c) cover the white by 1 - 0.86 * 0.74 * 0.1 = 0.936:
    // green 255 - 0.936 * 98 = 163, blue 255 - 0.936 * 163 = 102.
    auto const glows = [](juce::Image const& image, R toggle) {
        auto const c = image.getPixelAt(toggle.getX() + 6, toggle.getY() + 4);
        // A blue value above 200 at the sample point means the face is near white and unlit.
        if (c.getBlue() > 200)
            return false;
        EXPECT_NEAR(c.getRed(), 255, 2);
        EXPECT_NEAR(c.getGreen(), 163, 2);
        EXPECT_NEAR(c.getBlue(), 102, 2);
        return true;
    };
    // These are the toggle rectangles from resized for a box at (140, 63).
    R const automatic(168, 145, 186, 22), notify(360, 145, 186, 22);
    struct Case
    {
        UpdaterMode mode;
        bool automaticGlows, notifyGlows;
    };
    for (auto const& c : { Case { UpdaterMode::automatic, true, false }, Case { UpdaterMode::notify, false, true },
                           Case { UpdaterMode::manual, false, false } })
    {
        session->publish([&](UpdaterViewSnapshot& v) { v.mode = c.mode; });
        p.poll();
        auto const image = paint();
        EXPECT_EQ(glows(image, automatic), c.automaticGlows) << (int) c.mode;
        EXPECT_EQ(glows(image, notify), c.notifyGlows) << (int) c.mode;
    }
}

}
}
