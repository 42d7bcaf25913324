#pragma once
// The end of a program that cannot get memory (or a thread) where nothing
// could answer for it: one line saying why and exit code 101, rather than
// an abort. Other faults still abort, leaving their core for the developer.
namespace velmora::app {

// Installs the ending for uncaught exceptions; before any thread starts.
// Other exceptions go to the handler that was there before.
void end_uncaught_exhaustion_with_its_reason();

}  // namespace velmora::app
