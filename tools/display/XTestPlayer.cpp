/*
 * Plays parsed InputStep lists as synthetic pointer and keyboard events through the XTest
 * extension on a Display connection of its own. The constructor opens the connection and checks
 * for XTest, keeping the reason in failure when either is missing, and play refuses to run without
 * them. Each step is offset by the origin hook unless marked screen, events are flushed with
 * XSync, and the pump hook runs the caller's message loop after them so the view reacts before the
 * next event. Screenshots, closing, opening and dumping are passed to the hooks, and the first
 * failing step ends play with a "line N: " message.
 */
#include "tools/display/XTestPlayer.h"

#include <cmath>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qw::display {

// The destructor closes the display if it is still open when the player is destroyed.
struct XTestPlayer::Connection
{
    Display* display = nullptr;
    ~Connection()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
};

XTestPlayer::XTestPlayer()
    : x(std::make_unique<Connection>())
{
    // On failure the message is kept in failure and reported by play.
    x->display = XOpenDisplay(nullptr);
    if (x->display == nullptr)
    {
        failure = "cannot open the X display";
        return;
    }
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(x->display, &eventBase, &errorBase, &major, &minor))
    {
        failure = "the X server has no XTest extension";
        // Closed and nulled here so available() reports false and the Connection destructor does
        // not close it a second time.
        XCloseDisplay(x->display);
        x->display = nullptr;
    }
}

// Defaulted where Connection is a complete type, which destroying it through unique_ptr requires.
XTestPlayer::~XTestPlayer() = default;

bool XTestPlayer::available() const
{
    return x->display != nullptr;
}

void XTestPlayer::moveTo(int rootX, int rootY)
{
    // XSync waits until the server has processed the event before returning.
    XTestFakeMotionEvent(x->display, DefaultScreen(x->display), rootX, rootY, CurrentTime);
    XSync(x->display, False);
}

void XTestPlayer::button(int number, bool pressed)
{
    // Buttons 4 and 5 are also used here for the wheel.
    XTestFakeButtonEvent(x->display, static_cast<unsigned>(number), pressed ? True : False, CurrentTime);
    XSync(x->display, False);
}

namespace {

// The keycode for a keysym and whether it needs Shift on this keymap.
bool keycodeOf(Display* display, KeySym sym, KeyCode& code, bool& shifted)
{
    // Zero means no key on this keymap produces the keysym.
    code = XKeysymToKeycode(display, sym);
    if (code == 0)
        return false;
    // Shifted only when the keysym is not on level 0 of the key but is on level 1: on a US layout
    // 'A' needs Shift and 'a' does not.
    shifted = XkbKeycodeToKeysym(display, code, 0, 0) != sym && XkbKeycodeToKeysym(display, code, 0, 1) == sym;
    return true;
}

void pressAndRelease(Display* display, std::vector<KeyCode> const& modifiers, KeyCode code)
{
    // Modifiers go down in the given order and come up in reverse, around one press and release of
    // the key.
    for (auto m : modifiers)
        XTestFakeKeyEvent(display, m, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
        XTestFakeKeyEvent(display, *it, False, CurrentTime);
    XSync(display, False);
}

}

bool XTestPlayer::key(std::string const& keysym, std::vector<std::string> const& modifiers, std::string& error)
{
    // Takes X keysym names such as "Return"; an unknown name gives NoSymbol.
    KeySym const sym = XStringToKeysym(keysym.c_str());
    KeyCode code = 0;
    bool shifted = false;
    if (sym == NoSymbol || !keycodeOf(x->display, sym, code, shifted))
    {
        error = "no key for keysym \"" + keysym + "\"";
        return false;
    }
    std::vector<KeyCode> held;
    bool shiftNamed = false;
    for (auto const& m : modifiers)
    {
        // Any name other than shift or ctrl maps to Alt; the parser admits only shift, ctrl and
        // alt.
        KeySym const modifier = m == "shift" ? XK_Shift_L : m == "ctrl" ? XK_Control_L : XK_Alt_L;
        shiftNamed = shiftNamed || modifier == XK_Shift_L;
        held.push_back(XKeysymToKeycode(x->display, modifier));
    }
    // Shift is added only when the keysym needs it and the script did not already name it, so it
    // is never pressed twice.
    if (shifted && !shiftNamed)
        held.push_back(XKeysymToKeycode(x->display, XK_Shift_L));
    pressAndRelease(x->display, held, code);
    return true;
}

bool XTestPlayer::type(std::string const& text, std::string& error)
{
    for (char c : text)
    {
        // Printable ASCII keysyms equal their character codes.
        KeyCode code = 0;
        bool shifted = false;
        // The cast through unsigned char keeps the character's value as a keysym.
        if (!keycodeOf(x->display, static_cast<KeySym>(static_cast<unsigned char>(c)), code, shifted))
        {
            error = std::string("no key types '") + c + "'";
            return false;
        }
        std::vector<KeyCode> held;
        if (shifted)
            held.push_back(XKeysymToKeycode(x->display, XK_Shift_L));
        // Each character is pressed and released fully, with Shift around it when needed, before
        // the next; there is no settling between characters.
        pressAndRelease(x->display, held, code);
    }
    return true;
}

bool XTestPlayer::play(std::vector<InputStep> const& steps, Hooks const& hooks, std::string& error)
{
    if (!available())
    {
        error = failure;
        return false;
    }
    // Pumps for settleMilliseconds after events so the view handles each one before the next.
    auto settle = [&] { hooks.pump(settleMilliseconds); };
    for (auto const& step : steps)
    {
        int ox = 0, oy = 0;
        // The origin is asked for at every step, so the offsets follow a view that has moved;
        // without the hook they stay 0.
        if (!step.screen && hooks.origin)
            hooks.origin(ox, oy);
        std::string why;
        bool ok = true;
        using Kind = InputStep::Kind;
        switch (step.kind)
        {
        case Kind::wait:
            // A wait sends nothing and only runs the message loop.
            hooks.pump(step.amount);
            break;
        case Kind::move:
            moveTo(ox + step.x, oy + step.y);
            settle();
            break;
        case Kind::down:
        case Kind::up:
            button(step.button, step.kind == Kind::down);
            settle();
            break;
        case Kind::drag:
            moveTo(ox + step.x, oy + step.y);
            settle();
            button(1, true);
            settle();
            // Move i of N lands i/N of the way, so the last lands exactly on the end: from x 0 to
            // 10 in 4 moves gives 3, 5, 8, 10, since lround rounds halves away from zero.
            for (int i = 1; i <= step.steps; ++i)
            {
                double const t = static_cast<double>(i) / step.steps;
                moveTo(ox + static_cast<int>(std::lround(step.x + t * (step.x2 - step.x))),
                       oy + static_cast<int>(std::lround(step.y + t * (step.y2 - step.y))));
                settle();
            }
            button(1, false);
            settle();
            break;
        case Kind::wheel:
            for (int i = 0; i < std::abs(step.amount); ++i)
            {
                // Button 4 scrolls up and 5 down; each click is a press and release followed by
                // settling.
                int const b = step.amount > 0 ? 4 : 5;
                button(b, true);
                button(b, false);
                settle();
            }
            break;
        case Kind::key:
            ok = key(step.text, step.modifiers, why);
            settle();
            break;
        case Kind::type:
            ok = type(step.text, why);
            settle();
            break;
        case Kind::shot:
            // A missing hook fails the step, the comma expression setting the reason and yielding
            // false.
            ok = hooks.shot ? hooks.shot(step.text, why) : (why = "no screenshots here", false);
            break;
        case Kind::close:
            ok = hooks.close ? hooks.close(why) : (why = "nothing to close here", false);
            break;
        case Kind::open:
            ok = hooks.open ? hooks.open(why) : (why = "nothing to open here", false);
            break;
        case Kind::dump:
            ok = hooks.dump ? hooks.dump(why) : (why = "nothing to dump here", false);
            break;
        }
        if (!ok)
        {
            // The step's script line is put in front of the reason, matching the parser's
            // messages.
            error = "line " + std::to_string(step.line) + ": " + why;
            return false;
        }
    }
    return true;
}

}
