#pragma once

// The commands a plug-in sends to the updater service, their exact JSON text,
// the strict decoder the service runs and the per-connection registration
// gate. The encoder decodes its own output again and returns a frame only
// when it reads back as the same command, so nothing the service would refuse
// or read differently is ever sent.

#include "update/protocol/socket/ProtocolError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qw::update {

enum class UpdateMode : std::int32_t
{
    automatic = 0,
    notify = 1,
    manual = 2,
};

enum class UpdateDecision : std::int32_t
{
    updateOnce = 0,
    updateAndAutomatic = 1,
    notNow = 2,
    dismissAndManual = 3,
};

struct RegisterHost
{
    std::vector<std::string> productIds;
    bool operator==(RegisterHost const&) const = default;
};

struct SnapshotCommand
{
    bool operator==(SnapshotCommand const&) const = default;
};

struct SetMode
{
    UpdateMode mode = UpdateMode::notify;
    bool operator==(SetMode const&) const = default;
};

struct CheckCommand
{
    std::string requestId; // empty, or a safeId
    bool operator==(CheckCommand const&) const = default;
};

struct Respond
{
    UpdateDecision decision = UpdateDecision::notNow;
    bool operator==(Respond const&) const = default;
};

struct Heartbeat
{
    bool operator==(Heartbeat const&) const = default;
};

struct Retry
{
    bool operator==(Retry const&) const = default;
};

using UpdaterCommand = std::variant<RegisterHost, SnapshotCommand, SetMode, CheckCommand, Respond, Heartbeat, Retry>;

struct DecodedCommand
{
    std::optional<UpdaterCommand> command; // present exactly when error is none
    ProtocolError error = ProtocolError::none;
};

// One per connection: the first accepted command must be RegisterHost, and
// only one is allowed. A refused command changes nothing.
struct ProtocolSession
{
    bool registered = false;

    [[nodiscard]] ProtocolError accept(UpdaterCommand const& command);
};

[[nodiscard]] DecodedCommand decodeCommand(std::span<const std::byte> frame);
std::vector<std::byte> encodeCommand(UpdaterCommand const& command);

// 1 to 64 bytes of [a-z0-9-], no leading or trailing hyphen, no two in a row.
[[nodiscard]] bool safeId(std::string_view text);

// At most maxBytes of well-formed UTF-8 with no '<' or '>', no byte below 0x20,
// no 0x7F and none of the invisible bidirectional controls.
[[nodiscard]] bool safeText(std::string_view text, std::size_t maxBytes);

[[nodiscard]] std::optional<UpdateMode> mode(std::string_view name);
[[nodiscard]] std::optional<UpdateDecision> decisionFromName(std::string_view name);

// Wire names; empty for a value outside the enumeration.
std::string_view modeName(UpdateMode mode);
std::string_view decisionName(UpdateDecision decision);

}
