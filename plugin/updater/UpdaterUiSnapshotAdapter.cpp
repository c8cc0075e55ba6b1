#include "plugin/updater/UpdaterUiSnapshotAdapter.h"
#include <algorithm>

namespace qw::update {

namespace {

juce::String fromUtf8(std::string const& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

}

qw::spec::UpdaterViewSnapshot UpdaterUiSnapshotAdapter::adapt(std::shared_ptr<const UpdaterSnapshot> const& snapshot)
{
    qw::spec::UpdaterViewSnapshot view;
    if (! snapshot)
        return view;

    if (! last || ! (*last == *snapshot))
    {
        last = *snapshot;
        ++sequence;
    }

    view.sequence = sequence;
    switch (snapshot->mode)
    {
    case UpdateMode::automatic: view.mode = qw::spec::UpdaterMode::automatic; break;
    case UpdateMode::manual: view.mode = qw::spec::UpdaterMode::manual; break;
    default: view.mode = qw::spec::UpdaterMode::notify; break;
    }
    auto const state = static_cast<std::int32_t>(snapshot->state);
    view.state = state >= 1 && state <= 7 ? state : qw::spec::updater_state::idle;
    view.message = fromUtf8(snapshot->message);

    auto const rows = std::min(snapshot->products.size(), view.rows.size());
    view.rowCount = rows;
    for (std::size_t i = 0; i < rows; ++i)
    {
        auto const& product = snapshot->products[i];
        auto& row = view.rows[i];
        row.productId = fromUtf8(product.productId);
        row.productLabel = row.productId;
        row.installedVersion = fromUtf8(product.installedVersion);
        row.availableVersion = fromUtf8(product.availableVersion);
    }
    return view;
}

}
