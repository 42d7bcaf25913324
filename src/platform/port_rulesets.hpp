#pragma once
// The Landlock layer that keeps a confined child with network from the
// program's listeners (every TCP port but theirs may be connected to), made
// ahead of the children's starts. Landlock's network rules only allow, so
// the layer is one rule for each port allowed, some 65,500 calls (about
// 0.1 s of system time): made inside each sandbox, they lay on its start's
// path. Here one ruleset is made by a thread of its own and shared by every
// start while the listeners' ports stay as they were.
// - A ruleset is shared only with velmora-confine, which lays it as it is
//   (a layer of its own) and closes it before the child's program runs: no
//   code of a child ever holds it, so none can add a rule to it. A layer
//   laid is the kernel's copy; what becomes of the ruleset afterwards
//   changes no sandbox started with it.
// - It is handed out only for the very ports it was made for: a start whose
//   listeners' ports differ (a listener opened or closed since) gets none,
//   the ruleset is dropped and one for the current ports is made. Without
//   one the start is made as before, velmora-confine making the rules from
//   the ports.
// - Nothing is made before a start first asks (a ruleset holds a few MiB of
//   kernel memory while it lives).
// Owned by the process tree (`ProcessTree::port_rulesets`). Safe from any
// thread; `share` never waits for the making.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kept_from_children.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::platform {

class PortRulesets {
 public:
  // The ports are read from `kept` as each ruleset is made.
  explicit PortRulesets(const KeptFromChildren& kept) : kept_(kept) {}
  // Waits for a ruleset being made (at most one making).
  ~PortRulesets();
  PortRulesets(const PortRulesets&) = delete;
  PortRulesets& operator=(const PortRulesets&) = delete;

  // A descriptor of the ruleset if it refuses exactly `refused` (in any
  // order), for one start's velmora-confine; an empty descriptor when none
  // is ready for those ports, one for them then being made.
  UniqueFd share(std::vector<std::uint16_t> refused);

 private:
  void make();  // the thread's loop

  const KeptFromChildren& kept_;
  std::mutex mutex_;
  std::condition_variable wanted_;
  bool asked_ = false;     // a start asked: a ruleset is kept from then on
  bool stopping_ = false;
  bool failed_ = false;    // the kernel refused one: no more are tried
  UniqueFd ruleset_;
  std::vector<std::uint16_t> ruleset_ports_;  // ascending, what ruleset_ refuses
  std::thread thread_;     // started by the first share
};

}  // namespace velmora::platform
