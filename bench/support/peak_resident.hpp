#pragma once
// The process's peak resident size (VmHWM), for benchmarks with a memory
// target: clear_peak_resident() sets the peak back to the present size, so
// each case measures its own peak.
namespace velmora::bench {

double peak_resident_mib();
void clear_peak_resident();

}  // namespace velmora::bench
