#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qw::ui
{

// Whether a component can be seen: it and each of its parents visible, on a
// window that is not minimised. It answers what juce::Component::isShowing
// answers, but on X11 asking whether a window is minimised is a round trip to
// the server (a window property read), and the editor's views ask it several
// times on every 60 Hz tick. So the answer is kept per window for a quarter of
// a second: a minimise or restore is seen up to that late, which the views'
// own slow rate when hidden (2 Hz) already exceeds. Message thread only.
[[nodiscard]] bool isOnScreen(juce::Component const& component);

// Whether the component's window is minimised; false without a window. Kept
// per window as above.
[[nodiscard]] bool isWindowMinimised(juce::Component const& component);

} // namespace qw::ui
