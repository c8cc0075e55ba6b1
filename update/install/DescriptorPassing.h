#pragma once

// How the package and evidence descriptors reach an elevated install agent.
// pkexec closes every descriptor from 3 up before it starts its target, so
// the two cannot be inherited on 3 and 4 as in the per-user start. Instead
// the service sends both in one SCM_RIGHTS message of one byte over a
// socket pair whose other end pkexec gets as standard input, and the agent
// takes them from there and puts them on 3 and 4. These two routines are the
// only sender and receiver of that message.

namespace qw::update {

// Sends one byte carrying [package, evidence] on the stream socket (without
// SIGPIPE). The caller keeps its own descriptors. False on any failure.
[[nodiscard]] bool sendPackageDescriptors(int socket, int package, int evidence);

// The agent's side, on descriptor 0: one recvmsg (close-on-exec descriptors)
// that must bring exactly one byte, an untruncated control part and exactly
// one SCM_RIGHTS header of exactly two descriptors, and nothing else. Then the
// package goes onto 3 and the evidence onto 4 (both close-on-exec) and
// /dev/null onto 0. On failure every descriptor that arrived is closed (the
// agent then refuses the request and closes 3 and 4 itself).
[[nodiscard]] bool receivePackageDescriptors();

}
