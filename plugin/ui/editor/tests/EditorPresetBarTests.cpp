// The preset bar of Aloft's editor as a musician meets it: the delete icon is
// usable exactly while a user preset is selected, whether the bar was just
// built (the editor closed and opened), follows a program change or has just
// deleted one.
#include "support/EditorFixture.h"

#include "plugin/ui/presets/UserPresetControls.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// The editor's bar keeps its user presets in the default folder under HOME:
// a home of its own per test.
class EditorPresetBar : public qw::test::EditorFixture
{
protected:
    EditorPresetBar() { openEditor(); }

    qw::ui::UserPresetControls& bar() { return *editor->presetBar(); }

    void pick(juce::String const& name)
    {
        auto& entries = bar().catalogue.entries;
        for (std::size_t k = 0; k < entries.size(); ++k)
            if (entries[k].name == name)
            {
                bar().selector.setSelectedId(0, juce::dontSendNotification);
                bar().selector.setSelectedId(static_cast<int>(k) + 1, juce::sendNotificationSync);
                return;
            }
        ADD_FAILURE() << "no entry " << name;
    }

    // What the bar selects, and whether its delete icon says it can delete it.
    struct Shown
    {
        juce::String selected;
        bool userPreset = false;
        bool deleteEnabled = false;
    };
    Shown shown()
    {
        auto const* entry = bar().selectedEntry();
        return { entry != nullptr ? entry->name : juce::String(), entry != nullptr && ! entry->isFactory,
                 bar().deleteButton.isEnabled() };
    }

    qw::test::TempDir home;
    qw::test::ScopedEnvironment const setHome { "HOME", home.path().c_str() };
};

TEST_F(EditorPresetBar, DeleteIsEnabledExactlyWhileAUserPresetIsSelected)
{
    ASSERT_NE(editor->presetBar(), nullptr);
    EXPECT_EQ(shown().selected, "Chaos");
    EXPECT_FALSE(shown().deleteEnabled) << "a fresh editor on a factory preset";

    ASSERT_TRUE(bar().saveNewPreset("Mine"));
    EXPECT_TRUE(shown().userPreset && shown().deleteEnabled) << "after a save";

    openEditor();
    pick("Mine");
    EXPECT_TRUE(shown().userPreset && shown().deleteEnabled) << "a user preset loaded";

    openEditor();
    EXPECT_EQ(shown().selected, "Chaos") << "a reopened bar selects the current program's entry";
    EXPECT_FALSE(shown().deleteEnabled) << "reopened after a user preset";

    pick("Drill");
    EXPECT_FALSE(shown().deleteEnabled) << "a factory preset loaded";
    openEditor();
    EXPECT_EQ(shown().selected, "Drill");
    EXPECT_FALSE(shown().deleteEnabled) << "reopened after a factory preset";

    pick("Mine");
    ASSERT_TRUE(shown().deleteEnabled);
    ASSERT_TRUE(processor->setPreset(5));
    tick();
    EXPECT_EQ(shown().selected, "Long Note") << "the bar follows the program change";
    EXPECT_FALSE(shown().deleteEnabled) << "after a program change";

    pick("Mine");
    ASSERT_TRUE(shown().deleteEnabled);
    bar().services.confirmPresetDeletion = [](juce::String, juce::String, std::function<void(bool)> answer) { answer(true); };
    bar().confirmDelete();
    auto const& entries = bar().catalogue.entries;
    EXPECT_TRUE(std::none_of(entries.begin(), entries.end(), [](auto const& e) { return e.name == "Mine"; }));
    EXPECT_EQ(shown().selected, "");
    EXPECT_FALSE(shown().deleteEnabled) << "after a delete";
}

}
