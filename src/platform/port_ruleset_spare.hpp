#pragma once
// The Landlock layer that keeps a confined child with network from the
// program's listeners (every TCP port but theirs may be connected to), made
// ahead of the child's start. Landlock's network rules only allow, so the
// layer is one rule for each port allowed, some 65,500 calls (about 0.1 s):
// made inside each sandbox, they lay on its start's path. Here one ruleset
// is kept ready by a thread of its own; a start takes it (velmora-confine
// lays it as it is, before its own layer) and the thread makes the next.
// - One ruleset per child: whoever holds a ruleset may add rules to it, so
//   one handed out is never kept nor handed out again.
// - A spare is handed out only for the very ports it was made for: a start
//   whose listeners' ports differ (a listener opened or closed since) gets
//   none, and the spare is dropped. Without a spare the start is made as
//   before, velmora-confine making the rules from the ports.
// - Nothing is made before a start first asks (a ruleset holds a few MiB of
//   kernel memory while it lives).
// Owned by the process tree (`ProcessTree::port_rulesets`). Safe from any
// thread; `take` never waits for the making.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kept_from_children.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::platform {

class PortRulesetSpare {
 public:
  // The ports are read from `kept` as each spare is made.
  explicit PortRulesetSpare(const KeptFromChildren& kept) : kept_(kept) {}
  // Waits for a ruleset being made (at most one making).
  ~PortRulesetSpare();
  PortRulesetSpare(const PortRulesetSpare&) = delete;
  PortRulesetSpare& operator=(const PortRulesetSpare&) = delete;

  // The spare ruleset if it refuses exactly `refused` (in any order), which
  // the caller hands to one child alone; an empty descriptor when none is
  // ready for those ports. Either way the next one is made meanwhile.
  UniqueFd take(std::vector<std::uint16_t> refused);

 private:
  void make();  // the thread's loop

  const KeptFromChildren& kept_;
  std::mutex mutex_;
  std::condition_variable wanted_;
  bool asked_ = false;     // a start asked: a spare is kept from then on
  bool stopping_ = false;
  bool failed_ = false;    // the kernel refused one: no more are tried
  UniqueFd spare_;
  std::vector<std::uint16_t> spare_ports_;  // ascending, what spare_ refuses
  std::thread thread_;     // started by the first take
};

}  // namespace velmora::platform
