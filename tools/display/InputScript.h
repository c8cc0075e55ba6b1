#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qw::display {

// A scripted input session: one step a line, played by XTestPlayer. Blank
// lines and lines starting with '#' are skipped. Coordinates are pixels of the
// view under test (its top-left is 0 0); a step prefixed with "screen" takes
// root-window (absolute) coordinates instead.
//
//   wait MS                      let the message loop run for MS milliseconds
//   move X Y                     move the pointer
//   down [BUTTON]                press a button where the pointer is (1 left,
//   up [BUTTON]                  2 middle, 3 right; default 1) / release it
//   drag X1 Y1 X2 Y2 [STEPS]     move to X1 Y1, press button 1, move to X2 Y2
//                                in STEPS equal moves (default 10), release
//   wheel CLICKS                 wheel where the pointer is: positive up,
//                                negative down
//   key KEYSYM [MODIFIERS]       press and release one key: an X keysym name
//                                (Return, Escape, a, F1) and modifiers joined
//                                with '+' (shift, ctrl, alt), e.g. key z ctrl
//   type TEXT                    type the rest of the line (printable ASCII)
//   shot FILE.png                write a screenshot of the view
//   close                        close the editor
//   open                         open it again
//   dump                         report what the view shows (the caller's hook)
struct InputStep
{
    enum class Kind
    {
        wait,
        move,
        down,
        up,
        drag,
        wheel,
        key,
        type,
        shot,
        close,
        open,
        dump
    };

    Kind kind = Kind::wait;
    bool screen = false; // coordinates are absolute (root window)
    int x = 0, y = 0;    // move, drag start
    int x2 = 0, y2 = 0;  // drag end
    int steps = 10;      // drag
    int button = 1;      // down, up
    int amount = 0;      // wait: milliseconds; wheel: clicks
    std::string text;    // key: keysym; type: text; shot: file
    std::vector<std::string> modifiers; // key
    int line = 0;        // line number in the script, for messages
};

// Parses a whole script; on the first bad line returns nothing and sets
// `error` to "line N: ...".
std::optional<std::vector<InputStep>> parseInputScript(std::string const& text, std::string& error);

}
