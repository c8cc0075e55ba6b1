#pragma once

// The updater socket protocol as the plug-in and the service use it: commands
// (encodeCommand, decodeCommand, ProtocolSession), snapshots (encodeSnapshot,
// decodeSnapshot), the field checks safeId and safeText, and ProtocolError.
// Every message is one frame: a 4-byte big-endian length and at most 65532
// bytes of UTF-8 JSON. This library uses no JUCE, so the plug-in links it.
//
// The frame reader itself (SocketFrame.h) is internal to the library.

#include "update/protocol/socket/ProtocolError.h"
#include "update/protocol/socket/UpdaterCommand.h"
#include "update/protocol/socket/UpdaterSnapshot.h"
