#pragma once
// Calls the registered handlers of one command class, by command type, in
// priority order: every handler of the lowest priority level is called until
// one of them reports the command handled; the other handlers of that level
// still run, higher numbers are skipped.
//
// Registration never waits for a running dispatch: when a dispatch holds the
// table, the registration is queued and applied before the next dispatch, so a
// handler registered from inside a handler becomes active with the next
// command. Handlers are called on a copy of the type's list, outside the
// table's lock; handlers found expired are removed afterwards under the
// exclusive lock, so concurrent dispatches never change a list another one
// walks.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "ipc/IpcCommandHandlerBase.h"

namespace oxinterprocessbase {

class IpcCommandDispatcher {
 public:
  IpcCommandDispatcher() = default;
  IpcCommandDispatcher(const IpcCommandDispatcher&) = delete;
  IpcCommandDispatcher& operator=(const IpcCommandDispatcher&) = delete;
  virtual ~IpcCommandDispatcher();

  // What the endpoint's RegisterHandlerForCommandClass calls.
  void RegisterHandler(const std::set<std::uint8_t>& commandTypes, const IpcCommandHandlerHandle& handle);

  // True when at least one live handler was called (whatever it answered).
  virtual bool DispatchCommandInternal(const std::shared_ptr<oxhelper::BCommand>& command);

 private:
  using Registration = std::pair<std::set<std::uint8_t>, IpcCommandHandlerHandle>;

  // Under the exclusive lock; returns the types refused as duplicates.
  std::vector<std::uint8_t> RegisterHandlerForCommand(const std::set<std::uint8_t>& commandTypes,
                                                      const IpcCommandHandlerHandle& handle);
  void ApplyPendingRegistrations();
  void RemoveExpired(std::uint8_t commandType);

  std::shared_mutex m_lock;
  // Per command type, the handles ordered by priority, then by handler identity.
  std::map<std::uint8_t, std::vector<IpcCommandHandlerHandle>> m_handlers;
  std::mutex m_pendingMutex;
  std::deque<Registration> m_pending;
  std::atomic<bool> m_hasPending{false};
};

}  // namespace oxinterprocessbase
