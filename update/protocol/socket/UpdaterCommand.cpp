/*
 * Turns updater commands into frames and back, and gates them per connection. decodeCommand parses
 * a frame with parseFrame, reads the command name, runs the exact key-set check for that name, and
 * only then checks each value, so a key fault is reported before a value fault. encodeCommand
 * writes fixed JSON text for each variant, frames it and passes the frame back through
 * decodeCommand, returning it only when the decoded command equals the input. The name tables map
 * enumerators by index, and safeId and safeText are field checks the snapshot codec uses too.
 */
#include "update/protocol/socket/UpdaterCommand.h"

#include "update/protocol/socket/JsonText.h"
#include "update/protocol/socket/SocketFrame.h"

#include <algorithm>
#include <array>

namespace qw::update {

namespace {

// The index of each name is the enumerator's value, so these tables must keep the order of
// UpdateMode and UpdateDecision; mode, decisionFromName, modeName and decisionName all rely on it.
constexpr std::array<std::string_view, 3> modeNames { "automatic", "notify", "manual" };
constexpr std::array<std::string_view, 4> decisionNames { "updateOnce", "updateAndAutomatic", "notNow", "dismissAndManual" };

constexpr std::size_t maxProductIds = 64;

DecodedCommand refusedCommand(ProtocolError error)
{
    return DecodedCommand { std::nullopt, error };
}

DecodedCommand accepted(UpdaterCommand command)
{
    return DecodedCommand { std::move(command), ProtocolError::none };
}

DecodedCommand decodeRegisterHost(Object const& object)
{
    // decodeRegisterHost runs only after exact has confirmed that productIds is present, so field
    // is not null here; a non-array value is wrongType.
    auto const* ids = std::get_if<Array>(&field(object, "productIds")->data);
    if (ids == nullptr)
        return refusedCommand(ProtocolError::wrongType);
    if (ids->empty() || ids->size() > maxProductIds)
        return refusedCommand(ProtocolError::invalidValue);
    RegisterHost command;
    for (auto const& element : *ids)
    {
        auto const* id = std::get_if<std::string>(&element.data);
        if (id == nullptr)
            return refusedCommand(ProtocolError::wrongType);
        if (! safeId(*id))
            return refusedCommand(ProtocolError::invalidValue);
        // A linear search is enough for at most 64 ids. A repeat such as ["a","a"] is refused as
        // duplicateEntry, but only after the type and safeId checks, so a malformed repeat reports
        // wrongType or invalidValue instead.
        if (std::find(command.productIds.begin(), command.productIds.end(), *id) != command.productIds.end())
            return refusedCommand(ProtocolError::duplicateEntry);
        command.productIds.push_back(*id);
    }
    return accepted(std::move(command));
}

}

// The matching index is cast to the enumerator: "manual" at index 2 gives UpdateMode::manual.
// Matching is exact and case-sensitive.
std::optional<UpdateMode> mode(std::string_view name)
{
    for (std::size_t i = 0; i < modeNames.size(); ++i)
        if (modeNames[i] == name)
            return (UpdateMode) i;
    return std::nullopt;
}

std::optional<UpdateDecision> decisionFromName(std::string_view name)
{
    for (std::size_t i = 0; i < decisionNames.size(); ++i)
        if (decisionNames[i] == name)
            return (UpdateDecision) i;
    return std::nullopt;
}

// A value outside 0..2, made by casting an arbitrary integer to the enum, yields an empty name.
// escaped writes that as "", decodeCommand refuses it, and so encodeCommand returns no frame.
std::string_view modeName(UpdateMode value)
{
    auto const i = (std::int32_t) value;
    return i >= 0 && i < (std::int32_t) modeNames.size() ? modeNames[(std::size_t) i] : std::string_view {};
}

std::string_view decisionName(UpdateDecision value)
{
    auto const i = (std::int32_t) value;
    return i >= 0 && i < (std::int32_t) decisionNames.size() ? decisionNames[(std::size_t) i] : std::string_view {};
}

// Worked cases: "a-b" passes; "-a" and "a-" fail the end checks; "a--b" fails at the second hyphen
// because previous is '-'; "A" fails as a byte outside the set. previous starts at zero, so the
// first byte never counts as following a hyphen.
bool safeId(std::string_view text)
{
    if (text.empty() || text.size() > 64 || text.front() == '-' || text.back() == '-')
        return false;
    char previous = 0;
    for (char c : text)
    {
        bool const allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (! allowed || (c == '-' && previous == '-'))
            return false;
        previous = c;
    }
    return true;
}

// Length is checked before well-formedness, and well-formedness before the byte scans, so those
// scans can treat any sequence they match as a whole character.
bool safeText(std::string_view text, std::size_t maxBytes)
{
    if (text.size() > maxBytes || ! isWellFormedUtf8(text))
        return false;
    for (char c : text)
    {
        // The unsigned cast makes bytes from 0x80 up compare as large values, so the parts of
        // multi-byte characters do not fall under b < 0x20 where char is signed.
        auto const b = (unsigned char) c;
        if (c == '<' || c == '>' || b < 0x20 || b == 0x7F)
            return false;
    }
    // The invisible bidirectional controls, as UTF-8: U+061C, U+200E, U+200F,
    // U+202A..U+202E and U+2066..U+2069. The text is well formed, so a byte
    // match is a character match.
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
    {
        auto const b0 = (unsigned char) text[i];
        auto const b1 = (unsigned char) text[i + 1];
        if (b0 == 0xD8 && b1 == 0x9C)
            return false;
        // The i + 2 bound keeps the third read inside the text; 0xE2 in the last two positions
        // would already have failed the well-formedness check.
        if (b0 == 0xE2 && i + 2 < text.size())
        {
            auto const b2 = (unsigned char) text[i + 2];
            if (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE)))
                return false;
            if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)
                return false;
        }
    }
    return true;
}

// The first RegisterHost sets registered. A second gets alreadyRegistered, and any other command
// before registration gets notRegistered; neither refusal touches the flag.
ProtocolError ProtocolSession::accept(UpdaterCommand const& command)
{
    if (std::holds_alternative<RegisterHost>(command))
    {
        if (registered)
            return ProtocolError::alreadyRegistered;
        registered = true;
        return ProtocolError::none;
    }
    return registered ? ProtocolError::none : ProtocolError::notRegistered;
}

DecodedCommand decodeCommand(std::span<const std::byte> frame)
{
    ProtocolError error = ProtocolError::none;
    // On failure parseFrame has set error, so frame-level faults such as length, zero bytes,
    // UTF-8, syntax, duplicate keys and depth come back with their own codes before any command
    // check runs.
    auto parsed = parseFrame(frame, error);
    if (! parsed)
        return refusedCommand(error);
    auto const* object = std::get_if<Object>(&parsed->data);
    if (object == nullptr)
        return refusedCommand(ProtocolError::wrongType);

    auto const* commandField = field(*object, "command");
    if (commandField == nullptr)
        return refusedCommand(ProtocolError::missingKey);
    auto const* name = asString(commandField);
    if (name == nullptr)
        return refusedCommand(ProtocolError::wrongType);

    // Each branch passes the full key set its command allows, so extra, forbidden or missing keys
    // are refused before any value is read.
    auto checked = [&](std::initializer_list<std::string_view> keys) { return exact(*object, keys); };

    if (*name == "registerHost")
    {
        if (auto e = checked({ "command", "productIds" }); e != ProtocolError::none)
            return refusedCommand(e);
        return decodeRegisterHost(*object);
    }
    if (*name == "snapshot" || *name == "heartbeat" || *name == "retry")
    {
        if (auto e = checked({ "command" }); e != ProtocolError::none)
            return refusedCommand(e);
        if (*name == "snapshot")
            return accepted(SnapshotCommand {});
        if (*name == "heartbeat")
            return accepted(Heartbeat {});
        return accepted(Retry {});
    }
    if (*name == "setMode")
    {
        if (auto e = checked({ "command", "mode" }); e != ProtocolError::none)
            return refusedCommand(e);
        auto const* text = asString(field(*object, "mode"));
        if (text == nullptr)
            return refusedCommand(ProtocolError::wrongType);
        auto const value = mode(*text);
        if (! value)
            return refusedCommand(ProtocolError::invalidValue);
        return accepted(SetMode { *value });
    }
    if (*name == "respond")
    {
        if (auto e = checked({ "command", "decision" }); e != ProtocolError::none)
            return refusedCommand(e);
        auto const* text = asString(field(*object, "decision"));
        if (text == nullptr)
            return refusedCommand(ProtocolError::wrongType);
        auto const value = decisionFromName(*text);
        if (! value)
            return refusedCommand(ProtocolError::invalidValue);
        return accepted(Respond { *value });
    }
    if (*name == "check")
    {
        // A check without requestId must be bare. With one, the id must pass safeId; a non-string
        // requestId is refused as invalidValue like an unsafe one, and since safeId rejects "", a
        // present but empty requestId never decodes.
        if (field(*object, "requestId") == nullptr)
        {
            if (auto e = checked({ "command" }); e != ProtocolError::none)
                return refusedCommand(e);
            return accepted(CheckCommand {});
        }
        if (auto e = checked({ "command", "requestId" }); e != ProtocolError::none)
            return refusedCommand(e);
        auto const* id = asString(field(*object, "requestId"));
        if (id == nullptr || ! safeId(*id))
            return refusedCommand(ProtocolError::invalidValue);
        return accepted(CheckCommand { *id });
    }
    // Reached for any other name. No key check runs first, so an unknown command that also carries
    // forbidden keys reports unknownCommand.
    return refusedCommand(ProtocolError::unknownCommand);
}

std::vector<std::byte> encodeCommand(UpdaterCommand const& command)
{
    struct Writer
    {
        // Each overload writes exactly the keys its decoder branch allows, in a fixed order,
        // quoting every string through escaped.
        std::string operator()(RegisterHost const& c) const
        {
            std::string text = R"({"command":"registerHost","productIds":[)";
            for (std::size_t i = 0; i < c.productIds.size(); ++i)
            {
                if (i > 0)
                    text += ',';
                text += escaped(c.productIds[i]);
            }
            return text + "]}";
        }
        std::string operator()(SnapshotCommand const&) const { return R"({"command":"snapshot"})"; }
        std::string operator()(SetMode const& c) const
        {
            return R"({"command":"setMode","mode":)" + escaped(modeName(c.mode)) + "}";
        }
        std::string operator()(CheckCommand const& c) const
        {
            // An empty requestId is written with no key at all, matching the bare form the decoder
            // accepts, so CheckCommand {} round-trips.
            if (c.requestId.empty())
                return R"({"command":"check"})";
            return R"({"command":"check","requestId":)" + escaped(c.requestId) + "}";
        }
        std::string operator()(Respond const& c) const
        {
            return R"({"command":"respond","decision":)" + escaped(decisionName(c.decision)) + "}";
        }
        std::string operator()(Heartbeat const&) const { return R"({"command":"heartbeat"})"; }
        std::string operator()(Retry const&) const { return R"({"command":"retry"})"; }
    };

    auto frame = framed(std::visit(Writer {}, command));
    if (frame.empty())
        return {};
    // The round trip is the last gate: duplicate or unsafe product ids, an out-of-range mode or
    // decision, or an unsafe requestId all decode to a refusal or a different command, so the
    // result is an empty vector.
    auto const decoded = decodeCommand(frame);
    if (! decoded.command || *decoded.command != command)
        return {};
    return frame;
}

}
