#pragma once
// velmora-confine --cover PATH...: run by the program outside every sandbox
// with a running sandbox's user namespace on descriptor 3 and its mount
// namespace on 4 (opened by the program, platform/sandbox_covers.cpp). It
// joins both (the user namespace is the program's user's own, so joining it
// gives the rights to mount in the sandbox's view) and puts over each PATH
// that exists in that view an empty read-only tmpfs (a folder) or the null
// device (a file): a secret made after the sandbox started is covered in
// it as at a start. Nothing of the sandbox runs in this process, which ends
// once the mounts are made.
namespace velmora::platform {

// Status 0 once every existing path is covered; 126 when the namespaces
// cannot be joined or a mount fails (each said on standard error).
int cover_in_namespace(int count, char** paths);

}  // namespace velmora::platform
