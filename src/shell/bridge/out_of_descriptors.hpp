#pragma once
// The answer a connection gets when the process is out of descriptors: the
// bridge took it on its spare descriptor only to say so, then closes it.

namespace velmora::shell::bridge {

inline constexpr const char* kOutOfDescriptorsText =
    "the application has run out of open files; try again in a moment";

// Reads what the peer sent (waiting a little for its head, so closing does
// not reset the connection before the answer is read), writes a 503 with
// kOutOfDescriptorsText and half-closes. Never blocks for long: at most a
// few tens of milliseconds on an io thread. The caller closes `fd`.
void answer_out_of_descriptors(int fd);

}  // namespace velmora::shell::bridge
