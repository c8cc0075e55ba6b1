#pragma once

// The service's published update state and its exact JSON text. The encoder
// decodes its own output again and returns a frame only when it reads back as
// the same record, so a snapshot that breaks any field limit is never sent.

#include "update/protocol/socket/ProtocolError.h"
#include "update/protocol/socket/UpdaterCommand.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qw::update {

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

enum class UpdateOutcome : std::int32_t
{
    none = 0,
    accepted = 1,
    rejected = 2,
    withheld = 3,
    transportFailure = 4,
};

inline constexpr std::size_t maxSnapshotMessageBytes = 1024;
inline constexpr std::size_t maxVersionTextBytes = 64;
inline constexpr std::size_t maxSnapshotProducts = 64;

struct ProductUpdate
{
    std::string productId;        // a safeId
    std::string installedVersion; // safeText, at most 64 bytes
    std::string availableVersion; // safeText, at most 64 bytes

    bool operator==(ProductUpdate const&) const = default;
};

// A default-constructed snapshot is what a plug-in shows before the service
// has answered: notify mode, idle, nothing to offer.
struct UpdaterSnapshot
{
    UpdateMode mode = UpdateMode::notify;
    UpdaterState state = UpdaterState::idle;
    std::string message; // safeText, at most 1024 bytes
    std::vector<ProductUpdate> products; // at most 64, distinct ids, order kept
    UpdateOutcome updateOutcome = UpdateOutcome::none;
    std::string checkRequestId; // empty, or the request id this snapshot answers
    bool checkSucceeded = false; // false whenever checkRequestId is empty

    bool operator==(UpdaterSnapshot const&) const = default;
};

struct DecodedSnapshot
{
    std::optional<UpdaterSnapshot> snapshot; // present exactly when error is none
    ProtocolError error = ProtocolError::none;
};

std::vector<std::byte> encodeSnapshot(UpdaterSnapshot const& snapshot);
[[nodiscard]] DecodedSnapshot decodeSnapshot(std::span<const std::byte> frame);

std::string_view stateName(UpdaterState state);
[[nodiscard]] std::optional<UpdaterState> stateFromName(std::string_view name);
std::string_view outcomeName(UpdateOutcome outcome);
[[nodiscard]] std::optional<UpdateOutcome> outcome(std::string_view name);

}
