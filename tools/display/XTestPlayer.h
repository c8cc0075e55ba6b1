#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/display/InputScript.h"

namespace qw::display {

// Plays input steps (InputScript.h) through the XTest extension, as if a user
// moved the pointer, clicked and typed: the events reach whatever window lies
// under the pointer (or has the focus) on the X server of $DISPLAY, with no
// knowledge of the toolkit. The player has its own X connection and no JUCE,
// so the host tool and in-process display tests share it.
//
// The program under test has to keep handling its events while a script
// plays, so the player never blocks: after every X event it calls the caller's
// `pump` (which runs the message loop for the given milliseconds) and leaves
// screenshots, closing, opening and dumps to the caller's hooks.
class XTestPlayer
{
public:
    struct Hooks
    {
        std::function<void(int milliseconds)> pump;
        // Root-window position of the view's top-left (read again before each
        // step, since the view may have been reopened elsewhere).
        std::function<void(int& x, int& y)> origin;
        std::function<bool(std::string const& file, std::string& error)> shot;
        std::function<bool(std::string& error)> close;
        std::function<bool(std::string& error)> open;
        std::function<bool(std::string& error)> dump;
    };

    // Opens a connection to $DISPLAY; `available()` is false (with `error`)
    // when there is no display or it lacks XTest.
    XTestPlayer();
    ~XTestPlayer();
    XTestPlayer(XTestPlayer const&) = delete;
    XTestPlayer& operator=(XTestPlayer const&) = delete;

    bool available() const;
    std::string const& error() const { return failure; }

    // Plays the steps in order; false with "line N: ..." in `error` when a
    // step fails (an unknown keysym, a failing hook).
    bool play(std::vector<InputStep> const& steps, Hooks const& hooks, std::string& error);

    // The primitives, in root coordinates. Each one flushes its events.
    void moveTo(int rootX, int rootY);
    void button(int number, bool pressed);
    bool key(std::string const& keysym, std::vector<std::string> const& modifiers, std::string& error);
    bool type(std::string const& text, std::string& error);

    // Milliseconds the message loop gets after each event, and after each
    // move of a drag.
    int settleMilliseconds = 15;

private:
    struct Connection;
    std::unique_ptr<Connection> x;
    std::string failure;
};

}
