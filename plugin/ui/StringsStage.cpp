#include "plugin/ui/StringsStage.h"

namespace qw::ui::strings {

StringsStage::StringsStage(StageSource& stageSource, juce::Image background, StageGeometry stageGeometry,
                           StageState initial, juce::Font stageFont)
    : source(&stageSource),
      backgroundImage(std::move(background)),
      geometry(stageGeometry),
      state(initial),
      font(std::move(stageFont))
{
    setInterceptsMouseClicks(false, false);
    setOpaque(false);
}

StringsStage::~StringsStage() = default;

void StringsStage::paint(juce::Graphics& g)
{
    if (backgroundImage.isValid())
        g.drawImageWithin(backgroundImage, 0, 0, getWidth(), getHeight(), juce::RectanglePlacement::centred);
}

}
