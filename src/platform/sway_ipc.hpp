#pragma once
// sway's IPC: the i3 IPC protocol on the Unix socket $SWAYSOCK names. Each
// message is "i3-ipc", its payload's length and its type (32 bits each, in
// the host's byte order), then the payload (JSON). Replies come in the
// order of the requests; events of a subscription come between them, their
// type's high bit set. Only the messages' framing and what sway's tree says
// of full-screen windows live here: the socket is its reader's (the GTK
// desktop reads it without blocking, from its main loop). Compiled into the
// GTK desktop module too, which links nothing of the program.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velmora::platform::sway_ipc {

inline constexpr std::uint32_t kSubscribe = 2;
inline constexpr std::uint32_t kGetTree = 4;
inline constexpr std::uint32_t kEvent = 0x8000'0000u;
inline constexpr std::uint32_t kWorkspaceEvent = kEvent | 0;
inline constexpr std::uint32_t kWindowEvent = kEvent | 3;
inline constexpr std::uint32_t kShutdownEvent = kEvent | 6;
// The largest payload taken: a tree of some hundred windows is a few
// hundred kilobytes; more is not sway speaking.
inline constexpr std::uint32_t kMaxPayload = 64u << 20;

// Where sway's IPC socket is: `swaysock` ($SWAYSOCK) when it names one;
// else the one socket sway names sway-ipc.UID.PID.sock in `runtime_dir`
// ($XDG_RUNTIME_DIR), which a program started outside sway's environment
// (by D-Bus or the user's service manager) finds there. Nothing when there
// is none, or more than one (two sessions: which is ours is not known).
std::optional<std::string> find_socket(const char* swaysock, const char* runtime_dir);

struct Message {
  std::uint32_t type = 0;
  std::string payload;
  bool operator==(const Message&) const = default;
};

std::string encode(std::uint32_t type, std::string_view payload);

// Cuts what is read from the socket, in pieces of any size, into messages.
class MessageReader {
 public:
  // Takes `bytes` and gives the messages they complete, in order. Fails on
  // bytes that do not frame a message (no "i3-ipc" where one starts, a
  // payload over kMaxPayload); the reader is of no use after that.
  core::Result<std::vector<Message>> feed(std::string_view bytes);

 private:
  std::string pending_;
};

// A rectangle of sway's layout, where XWayland's root window has the same
// coordinates.
struct Area {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const Area&) const = default;
};

bool overlap(const Area& a, const Area& b);

// The areas that full-screen windows of other programs cover, from the
// payload of a get_tree reply: each shown full-screen window's output (the
// whole layout for one full screen on every output). A window is this
// program's when sway names one of `own_x_windows` as its X window; a
// full-screen container is when all its windows are. A window sway does
// not show (its workspace not shown on its output, another tab, the
// scratchpad) covers nothing. Fails on a payload that is not a tree.
core::Result<std::vector<Area>> others_full_screen_areas(std::string_view tree,
                                                         std::span<const std::uint64_t> own_x_windows);

// The events a watch of what shows subscribes to (kSubscribe's payload),
// and whether sway's reply says it did. sway (1.7) refuses the whole
// subscription for an event it does not know, as it does "output": an
// output added or removed moves workspaces, which is a workspace event.
inline constexpr std::string_view kShownChangesSubscription = R"(["window","workspace","shutdown"])";
bool subscribed(std::string_view reply);

// Whether a window event of `payload` may have changed what shows: every
// change but a title's, a mark's or an urgency hint's.
bool window_event_may_change_what_shows(std::string_view payload);

}  // namespace velmora::platform::sway_ipc
