// The preset bar's dialogs and menu in real windows on a virtual X server:
// titles and messages, the keys of both windows, a failed save, and
// screenshots of the menu and the save dialog for review by eye.
#include "plugin/ui/presets/PresetParameterTree.h"
#include "plugin/ui/Theme.h"
#include "support/PresetBarFixture.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

namespace {

using qw::test::PresetBarTest;

juce::AlertWindow* modalWindow()
{
    return dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
}

juce::TextButton* buttonWithText(juce::Component& window, juce::String const& text)
{
    for (auto* c : window.getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*>(c); b != nullptr && b->getButtonText() == text)
            return b;
    return nullptr;
}

// A key as the window's peer hands it on: to the focused component first,
// then up through its parents.
void press(juce::Component& window, int keyCode)
{
    ASSERT_NE(window.getPeer(), nullptr);
    window.getPeer()->handleKeyPress(juce::KeyPress(keyCode));
    qw::test::pumpMessages(30);
}

void writeShot(juce::Component& c, std::string const& name)
{
    std::filesystem::create_directories(QW_SCREENSHOT_DIR);
    auto const image = c.createComponentSnapshot(c.getLocalBounds());
    juce::File file(juce::String(QW_SCREENSHOT_DIR) + "/" + name);
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
}

class PresetDialogTest : public PresetBarTest
{
protected:
    qw::ui::Theme theme;
    juce::Component host;
    std::unique_ptr<qw::ui::UserPresetControls> bar;

    void open(qw::ui::UserPresetServices s)
    {
        bar = makeBar(std::move(s));
        host.setLookAndFeel(&theme);
        host.setBounds(100, 100, 440, 60);
        host.addAndMakeVisible(*bar);
        bar->setBounds(10, 16, 410, 27);
        host.addToDesktop(0);
        host.setVisible(true);
        qw::test::pumpUntil([this] { return host.isShowing(); }, 5000);
    }
    void writeFileForParent() { qw::test::writeFile(dir / "file", "x"); }

    void TearDown() override
    {
        bar.reset();
        qw::test::pumpUntil([] { return modalWindow() == nullptr; });
        host.removeFromDesktop();
        host.setLookAndFeel(nullptr);
    }
};

TEST_F(PresetDialogTest, SaveDialogSavesOnReturnAndCancelsOnEscape)
{
    open(services());
    qw::test::pumpMessages(50);
    bar->saveButton.triggerClick();
    ASSERT_TRUE(qw::test::pumpUntil([] { return modalWindow() != nullptr; }));
    auto* window = modalWindow();
    EXPECT_EQ(window->getName(), "Save User Preset");
    EXPECT_EQ(window->getDescription(), "Save User Preset. Choose which parameters this preset will recall. "
                                        "Unchecked parameters keep their current values.");
    ASSERT_NE(buttonWithText(*window, "Cancel"), nullptr);
    ASSERT_NE(buttonWithText(*window, "Save"), nullptr);
    EXPECT_EQ(static_cast<int>(buttonWithText(*window, "Save")->getProperties()["qwDialogAction"]), 1);
    auto* tree = dynamic_cast<qw::ui::PresetParameterTree*>(bar->parameterTree.getComponent());
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->getParentComponent(), window);
    EXPECT_EQ(tree->getWidth(), 294);
    EXPECT_EQ(tree->getHeight(), 224);
    auto* field = window->getTextEditor("name");
    ASSERT_NE(field, nullptr);
    field->insertTextAtCaret(juce::String::repeatedString("x", 300)); // as typed or pasted
    EXPECT_EQ(field->getText().length(), 128);
    field->setText("Night Pad");
    qw::test::pumpMessages(200);
    writeShot(*window, "preset-save-dialog.png");

    field->grabKeyboardFocus();
    press(*window, juce::KeyPress::returnKey);
    ASSERT_TRUE(qw::test::pumpUntil([] { return modalWindow() == nullptr; }));
    EXPECT_EQ(presetFiles(), std::vector<std::string> { "Night_Pad.qw-preset.xml" });
    EXPECT_EQ(bar->selector.getText(), "Night Pad");
    EXPECT_EQ(bar->parameterTree.getComponent(), nullptr);

    bar->saveButton.triggerClick();
    ASSERT_TRUE(qw::test::pumpUntil([] { return modalWindow() != nullptr; }));
    modalWindow()->getTextEditor("name")->setText("Other");
    press(*modalWindow(), juce::KeyPress::escapeKey);
    ASSERT_TRUE(qw::test::pumpUntil([] { return modalWindow() == nullptr; }));
    EXPECT_EQ(presetFiles(), std::vector<std::string> { "Night_Pad.qw-preset.xml" });
}

TEST_F(PresetDialogTest, AFailedSaveRestoresTheMembership)
{
    writeFileForParent();
    auto s = services();
    s.presetFolder = [f = juce::File((dir / "file/presets").string())] { return f; };
    open(std::move(s));
    auto const before = bar->selectedIds;
    bar->saveButton.triggerClick();
    ASSERT_TRUE(qw::test::pumpUntil([] { return modalWindow() != nullptr; }));
    auto* tree = dynamic_cast<qw::ui::PresetParameterTree*>(bar->parameterTree.getComponent());
    ASSERT_NE(tree, nullptr);
    tree->rootItem().setChecked(false);
    ASSERT_TRUE(tree->collect().isEmpty());
    modalWindow()->getTextEditor("name")->setText("Nowhere");
    modalWindow()->getTextEditor("name")->grabKeyboardFocus();
    press(*modalWindow(), juce::KeyPress::returnKey);
    ASSERT_TRUE(qw::test::pumpUntil([] { return modalWindow() == nullptr; }));
    EXPECT_EQ(bar->selectedIds, before);
}

TEST_F(PresetDialogTest, DeleteWindowCancelsOnReturnAndDeletesOnlyOnItsButton)
{
    ASSERT_TRUE(folder.createDirectory());
    qw::test::writePresetFile((dir / "presets/a.qw-preset.xml"), "Pad", qw::test::wrappedMarkup(qw::test::parameterPreset("")));
    open(services());
    pick(*bar, positionOf(*bar, "Pad"));
    ASSERT_TRUE(bar->deleteButton.isEnabled());

    bar->deleteButton.triggerClick();
    ASSERT_TRUE(qw::test::pumpUntil([] { return modalWindow() != nullptr; }));
    auto* window = modalWindow();
    EXPECT_EQ(window->getName(), "Delete User Preset");
    EXPECT_EQ(window->getDescription(), "Delete User Preset. Delete this preset? \"Pad\"");
    auto* remove = buttonWithText(*window, "Delete");
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(static_cast<int>(remove->getProperties()["qwDialogAction"]), 2);
    press(*window, juce::KeyPress::returnKey);
    ASSERT_TRUE(qw::test::pumpUntil([] { return modalWindow() == nullptr; }));
    EXPECT_EQ(presetFiles().size(), 1u) << "Return cancels";

    bar->deleteButton.triggerClick();
    ASSERT_TRUE(qw::test::pumpUntil([] { return modalWindow() != nullptr; }));
    remove = buttonWithText(*modalWindow(), "Delete");
    remove->grabKeyboardFocus();
    press(*modalWindow(), juce::KeyPress::returnKey);
    qw::test::pumpMessages(100);
    EXPECT_EQ(presetFiles().size(), 1u) << "Return on the focused Delete button does not delete";
    if (modalWindow() != nullptr)
    {
        buttonWithText(*modalWindow(), "Delete")->triggerClick();
        ASSERT_TRUE(qw::test::pumpUntil([] { return modalWindow() == nullptr; }));
    }
    else
    {
        bar->deleteButton.triggerClick();
        ASSERT_TRUE(qw::test::pumpUntil([] { return modalWindow() != nullptr; }));
        buttonWithText(*modalWindow(), "Delete")->triggerClick();
        ASSERT_TRUE(qw::test::pumpUntil([] { return modalWindow() == nullptr; }));
    }
    EXPECT_TRUE(presetFiles().empty());
    EXPECT_EQ(bar->selector.getSelectedId(), 0);
}

TEST_F(PresetDialogTest, MenuScreenshot)
{
    ASSERT_TRUE(folder.createDirectory());
    qw::test::writePresetFile((dir / "presets/a.qw-preset.xml"), "Drift",
                              qw::test::wrappedMarkup(qw::test::parameterPreset(R"(<PARAM id="aloft.movement.mode" value="1"/>)")));
    open(services());
    bar->selector.showPopup();
    juce::Component* menu = nullptr;
    ASSERT_TRUE(qw::test::pumpUntil([&] {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent(i); c != &host && c->isShowing() && c->getHeight() > 100)
                menu = c;
        return menu != nullptr;
    }, 5000));
    qw::test::pumpMessages(300);
    writeShot(*menu, "preset-menu.png");
    bar->selector.hidePopup();
    qw::test::pumpMessages(100);
}

}
