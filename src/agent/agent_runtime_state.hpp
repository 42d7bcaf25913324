#pragma once
// Application-wide state of the agent runtime, registered empty at start-up
// and looked up by type. Each registry sits behind its own poisonable lock;
// the collections a running chat uses are shared handles, so they outlive any
// one look-up of the state.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/poisoned_mutex.hpp"
#include "platform/stop_signal.hpp"

namespace velmora::agent {

// The sending side of one running request's stop signal. The harness keeps
// its operation tracker behind this, so that cancelling a request id reaches
// a harness chat or local tool call without this folder knowing the harness.
class StopHandle {
 public:
  virtual ~StopHandle() = default;
  // Raises the stop flag and wakes every registration.
  virtual void raise_stop() = 0;
  // Whether anyone still listens; raising a signal nobody watches does nothing.
  virtual bool has_watchers() const = 0;
};

// The stop signal every running request enters under its id (a harness chat,
// a local tool call, a turn, a cloud chat): raising it wakes each of the
// request's waits at once.
class RequestStop : public StopHandle, public platform::StopSignal {
 public:
  void raise_stop() override { raise(); }
  // The request that entered the signal listens until it removes the entry.
  bool has_watchers() const override { return true; }
};

using RequestIdSet = core::Poisonable<std::set<std::string>>;
// Request id -> cloud task id, in request-id order (the journal's member order).
using WalletTaskJournal = core::Poisonable<std::map<std::string, std::string>>;

// How the wallet-task engine waits. Empty: on the application's clock
// (commands::pause_on_app_clock), cut short by the request's stop and the
// app's exit. Tests put in a recorder that moves their manual clock, so
// every pause and back-off is seen exactly and none sleeps.
using AgentPause = std::function<void(std::chrono::milliseconds)>;

struct AgentRuntimeState {
  std::shared_ptr<RequestIdSet> cancelled_request_ids = std::make_shared<RequestIdSet>();
  std::shared_ptr<WalletTaskJournal> pending_wallet_tasks = std::make_shared<WalletTaskJournal>();
  std::shared_ptr<RequestIdSet> active_request_ids = std::make_shared<RequestIdSet>();
  // One entry per harness chat, local tool call or cloud chat in progress;
  // whoever enters an id removes it when it ends.
  core::Poisonable<std::map<std::string, std::shared_ptr<StopHandle>>> harness_cancel_signals;

  // Serialises every read and rewrite of the harness project bindings and
  // permissions files.
  core::PoisonableMutex harness_binding_lock;

  AgentPause pause;
  // Raised once when the application stops: every pause of this runtime
  // watches it, and a cloud chat takes it as its cancellation.
  std::shared_ptr<platform::StopSignal> app_stopping = std::make_shared<platform::StopSignal>();
};

}  // namespace velmora::agent
