/*
 * Builds and runs the save dialog's parameter chooser. walkGroup turns the processor's parameter
 * groups into Items, and the view creates a Row (a toggle button) for each Item it shows. The tree
 * keeps safe pointers to every row it hands out. Ticks are stored only on parameter items; a
 * group's state is derived from counts() over its children, with availability asked of the policy
 * every time. A click changes the items and then updates all live rows, while the timer refreshes
 * them every 100 ms. shutdown must run before the items go away, and the destructor calls it.
 */
#include "plugin/ui/presets/PresetParameterTree.h"

namespace qw::ui {
namespace {

constexpr int kMaxLabelLength = 128;

// Recurses into sub-groups and attaches a group item only if it ends up with children, so groups
// with nothing savable vanish. Parameters that are not ranged, or that the policy refuses, are
// skipped. A parameter whose policy info names a group goes instead into a shared item directly
// under the root, keyed "preset-group:" plus that name. That item is created on first use, so
// parameters from different processor groups can share it.
void walkGroup(PresetParameterTree& tree, PresetParameterTree::Item& root, PresetParameterTree::Item& parent,
               juce::AudioProcessorParameterGroup const& group, juce::StringArray const& selectedIds)
{
    for (auto const* node : group)
    {
        if (auto const* sub = node->getGroup())
        {
            auto item = std::make_unique<PresetParameterTree::Item>(tree, sub->getID(), juce::translate(sub->getName()),
                                                                    false, false);
            walkGroup(tree, root, *item, *sub, selectedIds);
            if (item->getNumSubItems() > 0)
                parent.addSubItem(item.release());
            continue;
        }

        auto const* ranged = dynamic_cast<juce::RangedAudioParameter const*>(node->getParameter());
        if (ranged == nullptr)
            continue;
        auto const id = ranged->getParameterID();
        if (! tree.policy.canSavePresetParameter(id))
            continue;

        auto* owner = &parent;
        auto const info = tree.policy.presetParameterInfo(id);
        if (info.group.isNotEmpty())
        {
            auto const key = "preset-group:" + info.group;
            PresetParameterTree::Item* found = nullptr;
            for (int i = 0; i < root.getNumSubItems(); ++i)
                if (root.subItem(i)->key == key)
                    found = root.subItem(i);
            if (found == nullptr)
            {
                found = new PresetParameterTree::Item(tree, key, juce::translate(info.group), false, false);
                root.addSubItem(found);
            }
            owner = found;
        }
        owner->addSubItem(new PresetParameterTree::Item(tree, id,
                                                        juce::translate(ranged->getName(kMaxLabelLength)), true,
                                                        selectedIds.contains(id)));
    }
}

// Labels a group row from its counts: 3 of 5 gives "Some parameters selected". With nothing
// available the row is "Unavailable", whatever is ticked.
juce::String statusFor(int checked, int available)
{
    if (available == 0)
        return "Unavailable in the current mode";
    if (checked == available)
        return "Included in this preset";
    if (checked == 0)
        return "Preserved when loading this preset";
    return "Some parameters selected";
}

}

// A group item never holds a tick of its own: `checked` is forced false unless the item is a
// parameter.
PresetParameterTree::Item::Item(PresetParameterTree& owner, juce::String itemKey, juce::String itemLabel,
                                bool parameter, bool ticked)
    : tree(owner), key(std::move(itemKey)), label(std::move(itemLabel)), isParameter(parameter),
      checked(parameter && ticked)
{
}

// The view owns the row it gets back and may destroy it. The SafePointer kept here turns null when
// that happens, and liveRows prunes it.
std::unique_ptr<juce::Component> PresetParameterTree::Item::createItemComponent()
{
    auto row = std::make_unique<Row>(*this);
    tree.rows.emplace_back(row.get());
    return row;
}

// An unavailable parameter counts as (0, 0), so it neither adds to a group's ticks nor keeps the
// group from showing all ticked. Groups sum their children recursively. For example, A available
// and ticked, B available and unticked, and C unavailable give (1, 2).
std::pair<int, int> PresetParameterTree::Item::counts() const
{
    if (isParameter)
    {
        int const available = tree.policy.presetParameterInfo(key).available ? 1 : 0;
        return { available != 0 && checked ? 1 : 0, available };
    }
    std::pair<int, int> sum { 0, 0 };
    for (int i = 0; i < getNumSubItems(); ++i)
    {
        auto const [c, a] = subItem(i)->counts();
        sum.first += c;
        sum.second += a;
    }
    return sum;
}

// An unavailable parameter keeps its current tick; a group passes the value down to every
// descendant.
void PresetParameterTree::Item::setChecked(bool value)
{
    if (isParameter)
    {
        if (tree.policy.presetParameterInfo(key).available)
            checked = value;
        return;
    }
    for (int i = 0; i < getNumSubItems(); ++i)
        subItem(i)->setChecked(value);
}

// Walks depth-first in tree order and adds only parameters that are ticked and available at this
// moment.
void PresetParameterTree::Item::collect(juce::StringArray& out) const
{
    if (isParameter && checked && tree.policy.presetParameterInfo(key).available)
        out.add(key);
    for (int i = 0; i < getNumSubItems(); ++i)
        subItem(i)->collect(out);
}

// Clicking does not flip the toggle itself: click() decides the new ticks and update() sets the
// toggle state from the counts.
PresetParameterTree::Row::Row(Item& owner) : juce::ToggleButton(owner.label), item(owner)
{
    setComponentID("qw.preset-membership." + item.key);
    setName(item.label);
    setClickingTogglesState(false);
    setColour(juce::ToggleButton::textColourId, juce::Colours::black);
    setColour(juce::ToggleButton::tickColourId, juce::Colours::black);
    setColour(juce::ToggleButton::tickDisabledColourId, juce::Colours::grey);
    onClick = [this] { click(); };
    update();
}

void PresetParameterTree::Row::update(bool onlyChangedText)
{
    auto const info = item.tree.policy.presetParameterInfo(item.key);
    // A parameter's caption comes from the policy's label when it has one; otherwise it is the
    // label given at construction.
    auto const caption = item.isParameter && info.label.isNotEmpty() ? juce::translate(info.label) : item.label;
    if (! onlyChangedText || getButtonText() != caption)
    {
        setName(caption);
        setButtonText(caption);
    }

    juce::String status;
    if (! item.isParameter && item.getNumSubItems() == 0)
    {
        setEnabled(false);
        setToggleState(false, juce::dontSendNotification);
        status = "Unavailable in the current mode";
    }
    else
    {
        auto const [checked, available] = item.counts();
        setEnabled(available > 0);
        // Shown ticked only when every available parameter below is ticked; a partial state is
        // drawn as a dash by paintButton instead.
        setToggleState(available > 0 && checked == available, juce::dontSendNotification);
        status = statusFor(checked, available);
    }
    auto const translated = juce::translate(status);
    setDescription(translated);
    setTooltip(translated);
    repaint();
}

// A parameter flips its tick only when available. A group ticks everything when anything is
// unticked, so (1, 2) becomes (2, 2), and unticks all when all are ticked. Every row is then
// updated, because parent and group states depend on the change.
void PresetParameterTree::Row::click()
{
    bool tick = false;
    if (item.isParameter)
    {
        tick = item.tree.policy.presetParameterInfo(item.key).available && ! item.checked;
        if (! item.tree.policy.presetParameterInfo(item.key).available)
            return;
    }
    else
    {
        if (item.getNumSubItems() == 0)
            return;
        auto const [checked, available] = item.counts();
        tick = checked != available;
    }
    item.setChecked(tick);
    item.tree.updateRows();
}

// For a partly ticked group, draws a dash over the tick box. With h = 24, s = 13, and the dash is
// 6 by 2 pixels at (6, 11).
void PresetParameterTree::Row::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    getLookAndFeel().drawToggleButton(g, *this, highlighted, down);
    if (item.isParameter || item.getNumSubItems() == 0)
        return;
    auto const [checked, available] = item.counts();
    if (checked > 0 && checked < available)
    {
        int const h = getHeight();
        int const s = std::min(h, 13);
        g.setColour(findColour(juce::ToggleButton::tickColourId));
        g.fillRect(s / 4 + 3, h / 2 - 1, s / 2, 2);
    }
}

// Right and Left, without modifiers, open and close group rows; Return acts as a click when the
// row is enabled. Any other key returns false so the tree view can handle it.
bool PresetParameterTree::Row::keyPressed(juce::KeyPress const& key)
{
    auto const modifiers = key.getModifiers();
    bool const plain = ! (modifiers.isShiftDown() || modifiers.isCtrlDown() || modifiers.isAltDown());
    if (! item.isParameter && plain && key.isKeyCode(juce::KeyPress::rightKey))
    {
        item.setOpen(true);
        return true;
    }
    if (! item.isParameter && plain && key.isKeyCode(juce::KeyPress::leftKey))
    {
        item.setOpen(false);
        return true;
    }
    if (key.isKeyCode(juce::KeyPress::returnKey) && isEnabled())
    {
        click();
        return true;
    }
    return false;
}

// The root item is hidden but open, so the top-level groups show as the first rows.
PresetParameterTree::PresetParameterTree(juce::AudioProcessor& processor, qw::spec::PresetParameterPolicy& owner,
                                         juce::StringArray const& selectedIds)
    : juce::TreeView(juce::String()), policy(owner)
{
    setComponentID("qw.user-presets.parameters");
    setName(juce::translate("Parameters saved in this preset"));
    setColour(juce::TreeView::backgroundColourId, juce::Colours::white);
    setColour(juce::TreeView::linesColourId, juce::Colours::darkgrey);

    root = std::make_unique<Item>(*this, "parameters", juce::translate("Parameters"), false, false);
    walkGroup(*this, *root, *root, processor.getParameterTree(), selectedIds);
    setRootItem(root.get());
    setRootItemVisible(false);
    root->setOpen(true);

    setSize(294, 224);
    startTimer(100);
}

// Drops the items while the tree view part is still intact.
PresetParameterTree::~PresetParameterTree()
{
    shutdown();
}

juce::StringArray PresetParameterTree::collect() const
{
    juce::StringArray out;
    if (root != nullptr)
        root->collect(out);
    return out;
}

void PresetParameterTree::shutdown()
{
    stopTimer();
    if (root == nullptr)
        return;
    root->clearSubItems();
    setRootItem(nullptr);
    root.reset();
    rows.clear();
}

// Destroyed rows leave null SafePointers, which are erased here; the raw pointers returned stay
// valid only until rows are destroyed again.
std::vector<PresetParameterTree::Row*> PresetParameterTree::liveRows()
{
    std::vector<Row*> alive;
    std::erase_if(rows, [](auto const& row) { return row == nullptr; });
    for (auto const& row : rows)
        alive.push_back(row.getComponent());
    return alive;
}

void PresetParameterTree::updateRows()
{
    for (auto* row : liveRows())
        row->update();
}

// update(true) so the periodic refresh leaves a caption untouched when its text has not changed.
void PresetParameterTree::timerCallback()
{
    for (auto* row : liveRows())
        row->update(true);
}

}
