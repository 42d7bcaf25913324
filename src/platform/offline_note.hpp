#pragma once
// What the user and the model hear when a kind with network runs without
// the outside (pasta missing, or unable to start: no external interface on
// a machine without a network). Told once: one line on the program's
// standard error for the run, and one note per kind that the child's owner
// hands on to the model with the first answer after it (a local command's
// output).
#include <optional>
#include <string>
#include <string_view>

#include "platform/child_kind.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::platform {

// The note, in the user's language: what is missing and what to do.
// `reason` is why pasta could not connect the sandbox.
std::string offline_note_text(std::string_view reason);

// A child of `kind` started offline for `reason`. Safe from any thread.
void note_offline_start(ChildKind kind, std::string_view reason);

// The note for `kind`, once, after a child of it started offline.
std::optional<std::string> take_offline_note(ChildKind kind);

// What a child's `output` says when one of its connections to this
// machine's loopback was refused ("ECONNREFUSED 127.0.0.1:4873", "Failed to
// connect to localhost port 3000 ... Connection refused", a Landlock
// "EACCES"): for each such port (three at most), in the user's language,
// that it is one of the program's own listeners (`kept`), which no child
// reaches, or that it was not given to the child, and how to give it.
// Nothing when the output names no refused loopback connection.
std::optional<std::string> refused_service_note(std::string_view output, const KeptFromChildren& kept);

}  // namespace velmora::platform
