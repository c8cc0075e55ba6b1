/*
 * Maps the protocol snapshot's enumerations, strings and product list into the editor's view. It
 * keeps the last distinct snapshot, so the sequence advances only on a real change.
 */
#include "plugin/updater/UpdaterUiSnapshotAdapter.h"

#include <algorithm>

namespace qw::update {

namespace {

juce::String fromUtf8(std::string const& text)
{
    // The length is passed explicitly, so the conversion does not depend on a terminator inside
    // the string.
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

// A snapshot decoded from the socket only holds named values; anything else
// shows as the default view's mode and state.
qw::spec::UpdaterMode viewMode(UpdateMode mode)
{
    switch (mode)
    {
    case UpdateMode::automatic: return qw::spec::UpdaterMode::automatic;
    case UpdateMode::notify: return qw::spec::UpdaterMode::notify;
    case UpdateMode::manual: return qw::spec::UpdaterMode::manual;
    }
    return qw::spec::UpdaterMode::notify;
}

qw::spec::UpdaterState viewState(UpdaterState state)
{
    switch (state)
    {
    case UpdaterState::idle: return qw::spec::UpdaterState::idle;
    case UpdaterState::checking: return qw::spec::UpdaterState::checking;
    case UpdaterState::available: return qw::spec::UpdaterState::available;
    case UpdaterState::downloading: return qw::spec::UpdaterState::downloading;
    case UpdaterState::readyToRestart: return qw::spec::UpdaterState::readyToRestart;
    case UpdaterState::elevationRequired: return qw::spec::UpdaterState::elevationRequired;
    case UpdaterState::current: return qw::spec::UpdaterState::current;
    case UpdaterState::retryableError: return qw::spec::UpdaterState::retryableError;
    }
    return qw::spec::UpdaterState::idle;
}

}

qw::spec::UpdaterViewSnapshot UpdaterUiSnapshotAdapter::adapt(std::shared_ptr<const UpdaterSnapshot> const& snapshot)
{
    qw::spec::UpdaterViewSnapshot view;
    if (! snapshot)
        return view;

    // The first snapshot ever seen counts as a change and takes the sequence from 0 to 1; an equal
    // snapshot afterwards leaves it at 1.
    if (! last || ! (*last == *snapshot))
    {
        last = *snapshot;
        ++sequence;
    }

    view.sequence = sequence;
    view.mode = viewMode(snapshot->mode);
    view.state = viewState(snapshot->state);
    // The message is converted on every call, even when the sequence did not move.
    view.message = fromUtf8(snapshot->message);

    // Products beyond the view's fixed row capacity are dropped, and rows past rowCount keep their
    // default contents.
    auto const rows = std::min(snapshot->products.size(), view.rows.size());
    view.rowCount = rows;
    for (std::size_t i = 0; i < rows; ++i)
    {
        auto const& product = snapshot->products[i];
        auto& row = view.rows[i];
        row.productId = fromUtf8(product.productId);
        // The protocol gives no separate label, so the id doubles as the label.
        row.productLabel = row.productId;
        row.installedVersion = fromUtf8(product.installedVersion);
        row.availableVersion = fromUtf8(product.availableVersion);
    }
    return view;
}

}
