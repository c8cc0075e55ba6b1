// The updates panel as a musician meets it: the built bundle in the host
// tool's editor mode, its own updater session and client talking to a real
// updater server in this process, and every click and key played through
// XTest. The server answers every command with the view the test has set;
// a new view reaches the plug-in when its connection is renewed (the test
// moves the server's clock past its silence limit).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <juce_graphics/juce_graphics.h>

#include "tests/support/Eventually.h"
#include "tests/support/HostRunner.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/UpdatesPanelProbes.h"
#include "update/service/testing/ServerHarness.h"

namespace {

using namespace std::chrono_literals;
using qw::test::vst3ParameterId;
using qw::update::UpdaterState;
using R = juce::Rectangle<int>;

qw::test::HostRunner const host = qw::test::builtAloftHost();

std::filesystem::path screenshot(std::string const& name)
{
    std::filesystem::path const dir = std::filesystem::path(QW_SCREENSHOT_DIR) / "updates-panel";
    std::filesystem::create_directories(dir);
    return dir / name;
}

using qw::test::panel::box;
using qw::test::panel::rowY;
using qw::test::panel::boxShown;
using qw::test::panel::difference;
using qw::test::panel::dimmed;
using qw::test::panel::primaryAt;

// Where the panel lays its sheet out in the 840 x 770 editor.
R const automaticToggle(231, 306, 186, 22);
R const notifyToggle(423, 306, 186, 22);
R const freeze(711, 306, 1, 1);

// The view the server hands out, and every command it was given but the
// snapshot requests.
class ScriptedService
{
public:
    std::vector<std::byte> handle(qw::update::UpdaterCommand const& command)
    {
        std::lock_guard lock(mutex);
        std::visit(
            [&](auto const& c) {
                using T = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<T, qw::update::SetMode>)
                    log.push_back("setMode " + std::string(qw::update::modeName(c.mode)));
                else if constexpr (std::is_same_v<T, qw::update::CheckCommand>)
                    log.push_back(c.requestId.empty() ? "check" : "check " + c.requestId);
                else if constexpr (std::is_same_v<T, qw::update::Respond>)
                    log.push_back("respond " + std::string(qw::update::decisionName(c.decision)));
                else if constexpr (std::is_same_v<T, qw::update::Retry>)
                    log.push_back("retry");
                else if constexpr (std::is_same_v<T, qw::update::SnapshotCommand>)
                    ++snapshotRequests;
                else
                    log.push_back("other");
            },
            command);
        return qw::update::encodeSnapshot(view);
    }

    void set(UpdaterState state)
    {
        std::lock_guard lock(mutex);
        view.state = state;
    }
    std::vector<std::string> commands()
    {
        std::lock_guard lock(mutex);
        return log;
    }
    int requests()
    {
        std::lock_guard lock(mutex);
        return snapshotRequests;
    }

private:
    std::mutex mutex;
    qw::update::UpdaterSnapshot view = [] {
        qw::update::UpdaterSnapshot s;
        s.mode = qw::update::UpdateMode::notify;
        s.products = { { "aloft", "1.0.0", "1.1.0" } };
        return s;
    }();
    std::vector<std::string> log;
    int snapshotRequests = 0;
};

class UpdatesPanelThroughTheBundle : public ::testing::Test
{
protected:
    UpdatesPanelThroughTheBundle()
        : server([this](qw::update::UpdaterServerDependencies& d) {
            d.handle = [this](qw::update::UpdaterCommand const& c) { return service.handle(c); };
        })
    {
    }

    // Plays one script line and waits for the host's acknowledgement.
    void step(std::string const& line)
    {
        SCOPED_TRACE(line);
        ASSERT_NE(editor, nullptr);
        editor->send(line);
        auto const ack = editor->nextLine();
        ASSERT_TRUE(ack.isObject()) << "no answer to " << line;
        ASSERT_TRUE(static_cast<bool>(ack["done"])) << qw::test::utf8(ack["error"]);
    }

    // The parameters as the host's dump reports them now.
    juce::var dump()
    {
        editor->send("dump");
        auto const line = editor->nextLine();
        auto const ack = editor->nextLine();
        EXPECT_TRUE(static_cast<bool>(ack["done"]));
        return line["dump"]["parameters"];
    }

    std::vector<double> values()
    {
        std::vector<double> out;
        auto const parameters = dump();
        if (auto const* items = parameters.getArray())
            for (auto const& p : *items)
                out.push_back(static_cast<double>(p["value"]));
        return out;
    }

    double freezeValue()
    {
        auto const p = qw::test::findByMember(dump(), "id", vst3ParameterId("aloft.freeze"));
        return static_cast<double>(p["value"]);
    }

    // A new view reaches the plug-in on its next connection.
    void moveTo(UpdaterState state)
    {
        service.set(state);
        int const before = service.requests();
        server.advance(6s);
        ASSERT_TRUE(qw::test::eventually([&] { return service.requests() > before; }, 10s))
            << "the plug-in did not reconnect";
        step("wait 300");
    }

    juce::Image shot(std::string const& name)
    {
        auto const file = screenshot(name + ".png");
        std::filesystem::remove(file);
        // Repaints are asynchronous; on a busy machine they may take a while.
        step("wait 400");
        step("shot " + file.string());
        return juce::ImageFileFormat::loadFrom(juce::File(file.string()));
    }

    // Clicks a point and waits until the server has seen `expected` commands.
    void click(int x, int y)
    {
        step("move " + std::to_string(x) + " " + std::to_string(y));
        step("down");
        step("up");
        step("wait 150");
    }

    void expectCommands(std::vector<std::string> const& expected)
    {
        qw::test::eventually([&] { return service.commands().size() >= expected.size(); }, 3s);
        step("wait 200");
        EXPECT_EQ(service.commands(), expected);
    }

    ScriptedService service;
    qw::test::ServerHarness server;
    std::unique_ptr<qw::test::RunningHost> editor;
};

// Pixel probes at hand-computed places of the editor, never at text.
bool glows(juce::Image const& image, R const& toggle)
{
    auto const c = image.getPixelAt(toggle.getX() + 6, toggle.getY() + 4);
    return c.getRed() > 200 && c.getBlue() < 150;
}

// The lines of dark ink (the plain buttons' black text) in an area: each run
// of rows that hold a pixel darker than half grey, as [top, bottom) rows, and
// the columns the ink spans.
struct Ink
{
    std::vector<std::pair<int, int>> lines;
    int left = 0;
    int right = 0;
};

Ink inkIn(juce::Image const& image, R const& area)
{
    Ink ink { {}, area.getRight(), area.getX() };
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        bool row = false;
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt(x, y).getBrightness() < 0.5f)
            {
                row = true;
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x + 1);
            }
        if (row && ! ink.lines.empty() && ink.lines.back().second == y)
            ink.lines.back().second = y + 1;
        else if (row)
            ink.lines.emplace_back(y, y + 1);
    }
    return ink;
}

TEST_F(UpdatesPanelThroughTheBundle, EveryStateClosedAndOpenWithRealClicksAndKeys)
{
    ASSERT_EQ(server.startStatus(), 0);
    qw::test::ScopedEnvironment const runtime("XDG_RUNTIME_DIR", server.runtime.c_str());
    editor = host.start("editor", { "--script", "-" });
    auto const shown = editor->nextLine();
    ASSERT_TRUE(shown.isObject()) << "the editor did not open";
    ASSERT_EQ(static_cast<int>(shown["width"]), 840);
    ASSERT_TRUE(qw::test::eventually([&] { return service.requests() >= 1; }, 10s))
        << "the plug-in never asked for the view";
    step("wait 300");

    // Idle and closed: nothing of the panel, and Freeze takes the click.
    auto const idleClosed = shot("idle-closed");
    ASSERT_TRUE(idleClosed.isValid());
    EXPECT_EQ(freezeValue(), 0.0);
    click(freeze.getX(), freeze.getY());
    EXPECT_EQ(freezeValue(), 1.0) << "closed in idle, the editor gets the click";

    // The chrome button's place: the header, left of the preset bar.
    R const chrome(461, 22, 39, 18);

    moveTo(UpdaterState::available);
    auto const availableClosed = shot("available-closed");
    EXPECT_GT(difference(availableClosed, idleClosed, chrome), 10.0) << "the chrome button shows";
    EXPECT_FALSE(boxShown(availableClosed));

    click(chrome.getCentreX() + 10, chrome.getCentreY());
    auto const availableOpen = shot("available-open");
    EXPECT_TRUE(boxShown(availableOpen));
    EXPECT_TRUE(dimmed(availableOpen, availableClosed, 100, 700));
    EXPECT_TRUE(glows(availableOpen, notifyToggle));
    EXPECT_FALSE(glows(availableOpen, automaticToggle));
    EXPECT_TRUE(service.commands().empty()) << "opening sends nothing";

    // "Update and don't ask again" in its 122 x 21 place: two lines of Barlow
    // Condensed Bold, "Update and" and "don't ask again", neither smaller than
    // at the theme's minimum text height of 10 px. Their ink spans 886 and 937
    // of the face's 1200 units (ascent 1000 plus descent 200): 7.4 and 7.8 px
    // at 10 px, so at least 7 rows each. All of it inside the button's face,
    // probed with a margin into the sheet's white around it.
    {
        R const always(359, rowY, 122, 21);
        auto const ink = inkIn(availableOpen, always.expanded(3, 3));
        ASSERT_EQ(ink.lines.size(), 2u) << "two lines";
        for (auto const& [top, bottom] : ink.lines)
            EXPECT_GE(bottom - top, 7) << "a line's ink from row " << top;
        EXPECT_GE(ink.lines.front().first, always.getY() + 1);
        EXPECT_LE(ink.lines.back().second, always.getBottom() - 1);
        EXPECT_GE(ink.left, always.getX() + 1);
        EXPECT_LE(ink.right, always.getRight() - 1);
    }

    // Freeze under the sheet takes no click: no parameter moves.
    auto const before = values();
    click(freeze.getX(), freeze.getY());
    EXPECT_EQ(values(), before);

    // Keys: Return on the focused Update; back to Not now, Return.
    step("key Return");
    expectCommands({ "respond updateOnce" });
    step("key Tab shift");
    step("key Tab shift");
    step("key Return");
    expectCommands({ "respond updateOnce", "respond notNow" });

    // Pointer clicks on the three actions and the two toggles.
    std::vector<std::string> expected = service.commands();
    struct Click
    {
        int x;
        char const* command;
    };
    for (auto const& c : { Click { 231 + 61, "respond notNow" }, Click { 359 + 61, "respond updateAndAutomatic" },
                           Click { 487 + 61, "respond updateOnce" },
                           Click { automaticToggle.getCentreX(), "setMode automatic" },
                           Click { notifyToggle.getCentreX(), "setMode notify" } })
    {
        int const y = std::string(c.command).rfind("setMode", 0) == 0 ? automaticToggle.getCentreY() : rowY + 10;
        click(c.x, y);
        expected.push_back(c.command);
        expectCommands(expected);
    }

    // Escape closes; the chrome button stays, the box goes; the chrome
    // button opens it again.
    step("key Escape");
    EXPECT_FALSE(boxShown(shot("available-closed-after-escape")));
    click(chrome.getCentreX() + 10, chrome.getCentreY());
    EXPECT_TRUE(primaryAt(shot("available-open-again"), R(487, rowY, 122, 21))) << "Update is the primary action";

    // The other states, in an order that lets each be seen open: a state
    // without the chrome button is reached with the sheet open, and after it
    // closes only a state with the button opens the sheet again.
    struct State
    {
        UpdaterState state;
        char const* name;
        bool chromeShown;
        std::vector<int> row; // x of each action button
        char const* click;    // the primary action's command, or null
    };
    std::vector<State> const states = {
        { UpdaterState::checking, "checking", false, { 231 }, nullptr },
        { UpdaterState::downloading, "downloading", true, { 231 }, nullptr },
        { UpdaterState::readyToRestart, "readyToRestart", true, { 231 }, nullptr },
        { UpdaterState::elevationRequired, "elevationRequired", true, { 231, 423 }, "retry" },
        { UpdaterState::current, "current", false, { 231, 423 }, "check" },
        { UpdaterState::retryableError, "retryableError", true, { 231, 423 }, "retry" },
        { UpdaterState::idle, "idle", false, { 231, 423 }, "check" },
    };
    bool open = true;
    for (auto const& s : states)
    {
        SCOPED_TRACE(s.name);
        moveTo(s.state);
        auto sheet = shot(std::string(s.name) + (open ? "-open" : "-closed"));
        ASSERT_TRUE(sheet.isValid());
        if (!open)
        {
            ASSERT_TRUE(s.chromeShown) << "the walk must reach every state open";
            EXPECT_FALSE(boxShown(sheet));
            EXPECT_GT(difference(sheet, idleClosed, chrome), 10.0) << "the chrome button shows";
            click(chrome.getCentreX() + 10, chrome.getCentreY());
            open = true;
            sheet = shot(std::string(s.name) + "-open");
        }
        EXPECT_TRUE(boxShown(sheet));
        EXPECT_TRUE(dimmed(sheet, idleClosed, 100, 700));
        EXPECT_EQ(difference(sheet, qw::test::panel::dimmedCopy(idleClosed), chrome) > 10.0, s.chromeShown)
            << "the chrome button over the dimmed editor";
        // The primary action carries its colour: the last cell of a two-button row.
        if (s.row.size() == 2)
        {
            EXPECT_TRUE(primaryAt(sheet, R(423, rowY, 186, 21)));
            EXPECT_FALSE(primaryAt(sheet, R(231, rowY, 186, 21))) << "Close is plain";
        }
        else
            EXPECT_FALSE(primaryAt(sheet, R(231, rowY, 378, 21))) << "Close alone is plain";
        if (s.click != nullptr)
        {
            click(423 + 93, rowY + 10);
            expected.push_back(s.click);
            expectCommands(expected);
        }
        if (s.state == UpdaterState::idle)
            break;
        step("key Escape");
        open = false;
        auto const closed = shot(std::string(s.name) + "-closed");
        EXPECT_FALSE(boxShown(closed));
        EXPECT_EQ(difference(closed, idleClosed, chrome) > 10.0, s.chromeShown) << "the chrome button, closed";
        if (s.chromeShown)
        {
            click(chrome.getCentreX() + 10, chrome.getCentreY());
            open = true;
        }
    }

    // Close sends nothing and leaves idle with nothing of the panel shown.
    click(231 + 93, rowY + 10);
    auto const idleAfter = shot("idle-closed-after-close");
    EXPECT_FALSE(boxShown(idleAfter));
    EXPECT_LT(difference(idleAfter, idleClosed, chrome), 3.0) << "no chrome button in idle";
    EXPECT_EQ(service.commands(), expected) << "Close sends nothing";

    auto const result = editor->finish();
    EXPECT_EQ(result.exitCode, 0) << result.describe();
}

}
