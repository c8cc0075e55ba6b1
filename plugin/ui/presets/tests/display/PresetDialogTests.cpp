// The preset bar's dialogs and menu in real windows on a virtual X server:
// titles and messages, the keys of both windows, a failed save, and
// screenshots of the menu and the save dialog for review by eye.
#include "plugin/ui/ComponentProperties.h"
#include "plugin/ui/presets/PresetParameterTree.h"
#include "plugin/ui/Theme.h"
#include "support/PresetBarFixture.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

namespace {

using qw::test::PresetBarTest;

// Gives nullptr both when nothing is modal and when the modal component is not an AlertWindow; the
// tests poll this to see a dialog open and close.
juce::AlertWindow* modalWindow()
{
    return dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
}

// Searches only the window's direct children for an exact text match, returning the first one
// found or nullptr.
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
    // ASSERT_NE in this void helper returns from the helper only: the test is marked failed but
    // goes on.
    ASSERT_NE(window.getPeer(), nullptr);
    // Going through the peer, instead of calling keyPressed on one component, lets the focused
    // child and then its parents each have the key.
    window.getPeer()->handleKeyPress(juce::KeyPress(keyCode));
    qw::test::pumpMessages(30);
}

// Whether any pixel of an area is within `tolerance` of the colour in every channel.
bool inkOf(juce::Image const& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    // Clipping first keeps getPixelAt inside the image; an area wholly outside it gives false.
    // Alpha is not compared. With a tolerance of 24, a red of 100 matches 120.
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            auto const p = image.getPixelAt(x, y);
            if (std::abs(p.getRed() - colour.getRed()) <= tolerance && std::abs(p.getGreen() - colour.getGreen()) <= tolerance
                && std::abs(p.getBlue() - colour.getBlue()) <= tolerance)
                return true;
        }
    return false;
}

// The file goes in QW_SCREENSHOT_DIR, which is created if needed.
void writeShot(juce::Component& c, std::string const& name)
{
    std::filesystem::create_directories(QW_SCREENSHOT_DIR);
    auto const image = c.createComponentSnapshot(c.getLocalBounds());
    juce::File file(juce::String(QW_SCREENSHOT_DIR) + "/" + name);
    // A JUCE FileOutputStream on an existing file appends to it, so the old screenshot is deleted
    // first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    // Either assert returns from writeShot only, so the test goes on without the picture.
    ASSERT_TRUE(out.openedOk());
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
}

// Members are destroyed in reverse order: bar, then host, then theme, so the host never outlives
// the look-and-feel it uses.
class PresetDialogTest : public PresetBarTest
{
protected:
    qw::ui::Theme theme;
    juce::Component host;
    std::unique_ptr<qw::ui::UserPresetControls> bar;

    // Puts the bar inside a real 440 × 60 window on the desktop, with no title bar or other
    // styles, and waits until it shows.
    void open(qw::ui::UserPresetServices s)
    {
        bar = makeBar(std::move(s));
        host.setLookAndFeel(&theme);
        host.setBounds(100, 100, 440, 60);
        host.addAndMakeVisible(*bar);
        bar->setBounds(10, 16, 410, 27);
        // addToDesktop gives the host the peer that press() and grabFocus() use.
        host.addToDesktop(0);
        host.setVisible(true);
        qw::test::pumpUntil([this] { return host.isShowing(); }, 5000);
        // The window is the active one, as when the user works in it. A popup
        // menu of a process that has never had focus closes itself at once.
        host.getPeer()->grabFocus();
        qw::test::pumpUntil([] { return juce::Process::isForegroundProcess(); }, 5000);
    }
    // A plain file named "file" means no folder can exist at "file/presets", so a save there has
    // to fail.
    void writeFileForParent() { qw::test::writeFile(dir / "file", "x"); }

    // The bar goes first, and any modal window still up is waited out before the host leaves the
    // desktop. The look-and-feel is cleared last, so the host no longer points at the theme.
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
    // The dialog is only looked for once an AlertWindow has become the modal component.
    ASSERT_TRUE(qw::test::pumpUntil([] { return modalWindow() != nullptr; }));
    auto* window = modalWindow();
    EXPECT_EQ(window->getName(), "Save User Preset");
    EXPECT_EQ(window->getDescription(), "Save User Preset. Choose which parameters this preset will recall. "
                                        "Unchecked parameters keep their current values.");
    ASSERT_NE(buttonWithText(*window, "Cancel"), nullptr);
    ASSERT_NE(buttonWithText(*window, "Save"), nullptr);
    // The Save button's dialogAction property is 1; the delete test expects 2 on its Delete
    // button.
    EXPECT_EQ(static_cast<int>(buttonWithText(*window, "Save")->getProperties()[qw::ui::property::dialogAction]), 1);
    // The parameter tree that the bar keeps must be the one placed inside this dialog, at 294 ×
    // 224.
    auto* tree = dynamic_cast<qw::ui::PresetParameterTree*>(bar->parameterTree.getComponent());
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->getParentComponent(), window);
    EXPECT_EQ(tree->getWidth(), 294);
    EXPECT_EQ(tree->getHeight(), 224);
    auto* field = window->getTextEditor("name");
    ASSERT_NE(field, nullptr);
    // Inserting 300 characters leaves 128, so the name field caps its length for typed or pasted
    // text alike.
    field->insertTextAtCaret(juce::String::repeatedString("x", 300)); // as typed or pasted
    EXPECT_EQ(field->getText().length(), 128);
    field->setText("Night Pad");
    qw::test::pumpMessages(200);
    writeShot(*window, "preset-save-dialog.png");

    // Return reaches the focused name field first and then the window.
    field->grabKeyboardFocus();
    press(*window, juce::KeyPress::returnKey);
    ASSERT_TRUE(qw::test::pumpUntil([] { return modalWindow() == nullptr; }));
    // The file name replaces the space with an underscore, while the selector shows the name as
    // typed.
    EXPECT_EQ(presetFiles(), std::vector<std::string> { "Night_Pad.qw-preset.xml" });
    EXPECT_EQ(bar->selector.getText(), "Night Pad");
    // Once the dialog has closed, the bar's pointer to its tree is null.
    EXPECT_EQ(bar->parameterTree.getComponent(), nullptr);

    bar->saveButton.triggerClick();
    ASSERT_TRUE(qw::test::pumpUntil([] { return modalWindow() != nullptr; }));
    // A name typed and then escaped must not be saved: the folder still holds only the first
    // preset.
    modalWindow()->getTextEditor("name")->setText("Other");
    press(*modalWindow(), juce::KeyPress::escapeKey);
    ASSERT_TRUE(qw::test::pumpUntil([] { return modalWindow() == nullptr; }));
    EXPECT_EQ(presetFiles(), std::vector<std::string> { "Night_Pad.qw-preset.xml" });
}

TEST_F(PresetDialogTest, AFailedSaveRestoresTheMembership)
{
    writeFileForParent();
    auto s = services();
    // The preset folder lies under the plain file from writeFileForParent, so the save cannot
    // write.
    s.presetFolder = [f = juce::File((dir / "file/presets").string())] { return f; };
    open(std::move(s));
    // This is a copy of the selection as it was before the dialog changed it.
    auto const before = bar->selectedIds;
    bar->saveButton.triggerClick();
    ASSERT_TRUE(qw::test::pumpUntil([] { return modalWindow() != nullptr; }));
    auto* tree = dynamic_cast<qw::ui::PresetParameterTree*>(bar->parameterTree.getComponent());
    ASSERT_NE(tree, nullptr);
    // Unchecking the root item empties the tree's selection inside the dialog, before the save is
    // tried.
    tree->rootItem().setChecked(false);
    ASSERT_TRUE(tree->collect().isEmpty());
    modalWindow()->getTextEditor("name")->setText("Nowhere");
    modalWindow()->getTextEditor("name")->grabKeyboardFocus();
    press(*modalWindow(), juce::KeyPress::returnKey);
    ASSERT_TRUE(qw::test::pumpUntil([] { return modalWindow() == nullptr; }));
    // After the failed save, the bar's selection matches the copy, not the unchecked tree.
    EXPECT_EQ(bar->selectedIds, before);
}

TEST_F(PresetDialogTest, DeleteWindowCancelsOnReturnAndDeletesOnlyOnItsButton)
{
    // The services point at this folder, and writePresetFile needs it to exist.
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
    EXPECT_EQ(static_cast<int>(remove->getProperties()[qw::ui::property::dialogAction]), 2);
    // Return with the dialog's default focus closes the window and leaves the file in place.
    press(*window, juce::KeyPress::returnKey);
    ASSERT_TRUE(qw::test::pumpUntil([] { return modalWindow() == nullptr; }));
    EXPECT_EQ(presetFiles().size(), 1u) << "Return cancels";

    bar->deleteButton.triggerClick();
    ASSERT_TRUE(qw::test::pumpUntil([] { return modalWindow() != nullptr; }));
    remove = buttonWithText(*modalWindow(), "Delete");
    // With keyboard focus on the Delete button itself, Return still must not delete.
    remove->grabKeyboardFocus();
    press(*modalWindow(), juce::KeyPress::returnKey);
    qw::test::pumpMessages(100);
    EXPECT_EQ(presetFiles().size(), 1u) << "Return on the focused Delete button does not delete";
    // The window may or may not be up after that Return, so both branches end with a click on
    // Delete, the only way that deletes.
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
    // Deleting the only preset leaves the folder empty and the selector with no selection.
    EXPECT_TRUE(presetFiles().empty());
    EXPECT_EQ(bar->selector.getSelectedId(), 0);
}

// The menu is opened in a real window and checked pixel by pixel against the theme's colours, with
// screenshots taken along the way.
TEST_F(PresetDialogTest, MenuHeadingsAndTheHoveredRowStandOutFromTheMenu)
{
    ASSERT_TRUE(folder.createDirectory());
    qw::test::writePresetFile((dir / "presets/a.qw-preset.xml"), "Drift",
                              qw::test::wrappedMarkup(qw::test::parameterPreset(R"(<PARAM id="aloft.movement.mode" value="1"/>)")));
    open(services());
    bar->selector.showPopup();
    // The destructor closes the popup even when an ASSERT returns from the test early.
    struct Closer
    {
        juce::ComboBox& box;
        ~Closer()
        {
            box.hidePopup();
            qw::test::pumpMessages(100);
        }
    } const closer { bar->selector };
    // A SafePointer turns null if the menu window is deleted, so the checks below notice a menu
    // that closed.
    juce::Component::SafePointer<juce::Component> menu;
    // The menu is taken to be any showing desktop window other than the host that is taller than
    // 100.
    ASSERT_TRUE(qw::test::pumpUntil([&] {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent(i); c != &host && c->isShowing() && c->getHeight() > 100)
                menu = c;
        return menu.getComponent() != nullptr;
    }, 5000));
    // The menu is checked again after the pump, because a menu that closes by itself would be gone
    // by now.
    qw::test::pumpMessages(300);
    ASSERT_NE(menu.getComponent(), nullptr) << "the menu closed by itself";
    writeShot(*menu, "preset-menu.png");

    // The menu's rows in order, beside its items (headings included).
    std::vector<juce::Component*> rows;
    // Visible rows sorted top to bottom are paired one to one with the menu's items in order,
    // headings included; the size check guards that pairing.
    for (auto* c : menu->getChildren())
        if (c->isVisible() && c->getHeight() > 0)
            rows.push_back(c);
    std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->getY() < b->getY(); });
    std::vector<bool> heading;
    juce::PopupMenu::MenuItemIterator it(*bar->selector.getRootMenu());
    while (it.next())
        heading.push_back(it.getItem().isSectionHeader);
    ASSERT_EQ(rows.size(), heading.size());
    ASSERT_GE(std::count(heading.begin(), heading.end(), true), 2);

    auto const white = juce::Colours::white;
    auto const headingInk = theme.findColour(juce::PopupMenu::headerTextColourId);
    // The menu's background is taken as white, and headings need a contrast of 4.5 against it.
    EXPECT_GE(qw::ui::Theme::contrastRatio(headingInk, white), 4.5);
    auto shot = menu->createComponentSnapshot(menu->getLocalBounds());
    for (std::size_t k = 0; k < rows.size(); ++k)
    {
        if (heading[k])
        {
            // Each heading row must hold a pixel within 24 per channel of the heading colour.
            EXPECT_TRUE(inkOf(shot, rows[k]->getBounds(), headingInk, 24)) << "heading row " << k;
        }
    }

    // Down highlights an entry, as the pointer over it would: exactly one row
    // then stands out from the white menu, and its text is in the highlight's
    // text colour.
    menu->keyPressed(juce::KeyPress(juce::KeyPress::downKey));
    qw::test::pumpMessages(200);
    ASSERT_NE(menu.getComponent(), nullptr) << "the menu closed by itself";
    writeShot(*menu, "preset-menu-highlighted.png");
    shot = menu->createComponentSnapshot(menu->getLocalBounds());
    std::vector<std::size_t> standingOut;
    // Each entry row is sampled at one pixel, 3 in from its left edge and at its centre height; a
    // contrast of 3 or more against white counts as highlighted. Headings are left out.
    for (std::size_t k = 0; k < rows.size(); ++k)
        if (! heading[k]
            && qw::ui::Theme::contrastRatio(shot.getPixelAt(rows[k]->getX() + 3, rows[k]->getBounds().getCentreY()), white) >= 3.0)
            standingOut.push_back(k);
    EXPECT_EQ(standingOut.size(), 1u);
    if (! standingOut.empty())
    {
        // reduced(3) keeps the search inside the row, on its text.
        EXPECT_TRUE(inkOf(shot, rows[standingOut[0]]->getBounds().reduced(3),
                          theme.findColour(juce::PopupMenu::highlightedTextColourId), 24))
            << "the highlighted entry's text";
    }
    // The highlighted text must reach a contrast of 4.5 against the highlight colour.
    EXPECT_GE(qw::ui::Theme::contrastRatio(theme.findColour(juce::PopupMenu::highlightedTextColourId),
                                           theme.findColour(juce::PopupMenu::highlightedBackgroundColourId)), 4.5);
}

}
