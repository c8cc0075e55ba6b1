// Feeds arbitrary bytes to the frame reader and both message decoders, and
// checks that whatever decodes is written back by the encoders to a frame that
// decodes to the same record.

#include "update/protocol/socket/SocketFrame.h"
#include "update/protocol/socket/UpdaterCommand.h"
#include "update/protocol/socket/UpdaterSnapshot.h"
#include "tests/support/FuzzTarget.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace qw::update;
    std::span<const std::byte> const frame(reinterpret_cast<std::byte const*>(data), size);

    ProtocolError error = ProtocolError::none;
    auto const value = parseFrame(frame, error);
    if (value.has_value() != (error == ProtocolError::none))
        std::abort();

    auto const command = decodeCommand(frame);
    if (command.command.has_value() != (command.error == ProtocolError::none))
        std::abort();
    if (command.command)
    {
        auto const again = decodeCommand(encodeCommand(*command.command));
        if (! again.command || *again.command != *command.command)
            std::abort();
    }

    auto const snapshot = decodeSnapshot(frame);
    if (snapshot.snapshot.has_value() != (snapshot.error == ProtocolError::none))
        std::abort();
    if (snapshot.snapshot)
    {
        auto const again = decodeSnapshot(encodeSnapshot(*snapshot.snapshot));
        if (! again.snapshot || *again.snapshot != *snapshot.snapshot)
            std::abort();
    }
    return 0;
}
