/*
 * Default pane behaviour: refresh repaints the whole pane and a theme change does nothing.
 */
#include "plugin/ui/centre/AloftSubgraph.h"

namespace qw::ui {

AloftSubgraph::AloftSubgraph(qw::dsp::AloftVisualSource const& engine)
    : source(&engine)
{
    setOpaque(false);
}

AloftSubgraph::~AloftSubgraph() = default;

void AloftSubgraph::refresh()
{
    repaint();
}

void AloftSubgraph::visualThemeChanged() {}

}
