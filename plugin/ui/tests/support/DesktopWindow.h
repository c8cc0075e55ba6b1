#pragma once

#include "tests/support/MessagePump.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace qw::test {

// A window on the desktop holding the components under test, with the real
// pointer and events injected at its peer.
struct DesktopWindow
{
    DesktopWindow()
    {
        // The real pointer goes outside the window first: left where an
        // earlier test put it, the window would be mapped under it, and the
        // server's own enter and motion events (late on a busy machine) would
        // end a drag the test is injecting.
        juce::Desktop::getInstance().getMainMouseSource().setScreenPosition({ 20.0f, 20.0f });
        host.setBounds(100, 100, 240, 200);
        host.addToDesktop(juce::ComponentPeer::windowIsTemporary);
        host.setVisible(true);
        qw::test::pumpUntil([this] { return host.isShowing() && host.getPeer() != nullptr; }, 5000);
        qw::test::pumpMessages(50);
    }

    ~DesktopWindow() { host.removeFromDesktop(); }

    juce::ComponentPeer& peer() { return *host.getPeer(); }

    // Moves the real pointer, and hands the window the motion event the X
    // server sends for it (a busy server may deliver its own late), until the
    // condition holds.
    bool movePointerUntil(juce::Component& c, juce::Point<int> local, const std::function<bool()>& condition)
    {
        const auto until = juce::Time::getMillisecondCounter() + 5000;
        while (juce::Time::getMillisecondCounter() < until)
        {
            juce::Desktop::getInstance().getMainMouseSource().setScreenPosition(c.localPointToGlobal(local).toFloat());
            if (qw::test::pumpUntil(condition, 100))
                return true;
            pressAt(c, local, false);
            if (qw::test::pumpUntil(condition, 100))
                return true;
        }
        return false;
    }

    void pressAt(juce::Component& c, juce::Point<int> local, bool down)
    {
        const auto inHost = host.getLocalPoint(&c, local).toFloat();
        peer().handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, inHost,
                                down ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
    }

    juce::Component host;
};

}
