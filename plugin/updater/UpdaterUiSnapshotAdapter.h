#pragma once

// Turns the client's published snapshots into the editor's flat view, with a
// change sequence: the sequence moves by one whenever a snapshot differs from
// the previous one in any member (also members the view does not show, so an
// answered check is visible as a change), which lets the editor poll cheaply
// and redraw only on change. Not thread-safe: one thread adapts at a time.

#include "plugin/spec/UpdaterSession.h"
#include "update/protocol/socket/UpdaterSnapshot.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace qw::update {

class UpdaterUiSnapshotAdapter
{
public:
    // An empty pointer gives the default view (sequence 0) and changes nothing.
    qw::spec::UpdaterViewSnapshot adapt(std::shared_ptr<const UpdaterSnapshot> const& snapshot);

private:
    std::optional<UpdaterSnapshot> last;
    std::uint64_t sequence = 0;
};

}
