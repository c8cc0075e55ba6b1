#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>

namespace qw::spec {

// The updater service's update mode, numbered as on the wire.
enum class UpdaterMode : std::int32_t
{
    automatic = 0,
    notify = 1,
    manual = 2,
};

// The user's answer to an available update, numbered as on the wire.
enum class UpdaterDecision : std::int32_t
{
    updateOnce = 0,
    updateAndAutomatic = 1,
    notNow = 2,
    dismissAndManual = 3,
};

// The service states a view can show, numbered as on the wire.
enum class UpdaterState : std::int32_t
{
    idle = 0,
    checking = 1,
    available = 2,
    downloading = 3,
    readyToRestart = 4,
    elevationRequired = 5,
    current = 6,
    retryableError = 7,
};

// One product with an update, as the updates panel shows it.
struct UpdaterViewRow
{
    juce::String productId;
    juce::String productLabel;
    juce::String installedVersion;
    juce::String availableVersion;
};

// The updater's state flattened for the editor. Fixed size (64 rows), so
// filling one allocates only its strings; sequence 0 means no snapshot has been
// seen yet, and a changed sequence is the editor's cue to redraw.
struct UpdaterViewSnapshot
{
    static constexpr std::size_t maxRows = 64;

    std::uint64_t sequence = 0;
    UpdaterMode mode = UpdaterMode::notify;
    UpdaterState state = UpdaterState::idle;
    juce::String message;
    std::array<UpdaterViewRow, maxRows> rows {};
    std::uint64_t rowCount = 0;
};

// The editor-facing view of the updater. snapshot() reads; the other
// operations ask the service for something and never wait: a refused command
// is dropped and its effect (or absence) shows only in later snapshots.
// snapshot() is called by one thread at a time; the others from any thread.
class UpdaterSession
{
public:
    virtual ~UpdaterSession() = default;

    virtual UpdaterViewSnapshot snapshot() const = 0;
    virtual void setMode(UpdaterMode mode) = 0;
    virtual void check() = 0;
    // The callback runs exactly once: true when the check completed and
    // succeeded, false otherwise (at once when the request was refused).
    virtual void check(std::function<void(bool)> callback) = 0;
    virtual void respond(UpdaterDecision decision) = 0;
    virtual void retry() = 0;
};

}
