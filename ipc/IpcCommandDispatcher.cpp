/*
 * Passes a command to the handlers registered for its type, walking a list kept sorted by
 * priority. A registration goes into the table at once if the exclusive lock is free, and
 * otherwise into a queue with a mutex of its own. A dispatch drains that queue first, copies the
 * type's list under the shared lock and then calls the handlers with no lock held, so a handler
 * may itself register or dispatch. Expired entries met on the way are erased at the end under a
 * new exclusive lock.
 */
#include "ipc/IpcCommandDispatcher.h"

#include <boost/format.hpp>

#include <algorithm>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"

namespace oxinterprocessbase {
namespace {

// Equal when both share one owner. owner_before compares ownership without locking the pointer, so
// this also works for a handler that has already expired.
bool SameHandler(const IpcCommandHandlerHandle& a, const IpcCommandHandlerHandle& b) {
  return !a.handler.owner_before(b.handler) && !b.handler.owner_before(a.handler);
}

// Lower priority first; equal priorities by the identity of the handler.
bool Precedes(const IpcCommandHandlerHandle& a, const IpcCommandHandlerHandle& b) {
  if (a.priority != b.priority) return a.priority < b.priority;
  // Gives equal priorities a fixed order, which is not the order of registration.
  return a.handler.owner_before(b.handler);
}

void LogRefused(const std::vector<std::uint8_t>& refused) {
  if (refused.empty() || oxhelper::GetLogLevel() > 300) return;
  for (std::uint8_t type : refused) {
    oxhelper::LogFormatted(
        boost::wformat(L"IpcCommandDispatcher::RegisterHandlerForCommand: This Handler for CommandType: %1% was already registered") %
            static_cast<int>(type),
        300);
  }
}

}  // namespace

IpcCommandDispatcher::~IpcCommandDispatcher() = default;

void IpcCommandDispatcher::RegisterHandler(const std::set<std::uint8_t>& commandTypes,
                                           const IpcCommandHandlerHandle& handle) {
  // Filled under the lock but logged after it is released, so logging never holds up a dispatch.
  std::vector<std::uint8_t> refused;
  {
    std::unique_lock lock(m_lock, std::try_to_lock);
    if (!lock.owns_lock()) {
      std::lock_guard pending(m_pendingMutex);
      m_pending.emplace_back(commandTypes, handle);
      // Set under the same mutex that guards the queue, as is the reset in
      // ApplyPendingRegistrations, so the flag cannot be cleared with an entry left behind.
      m_hasPending.store(true);
      return;
    }
    refused = RegisterHandlerForCommand(commandTypes, handle);
  }
  LogRefused(refused);
}

std::vector<std::uint8_t> IpcCommandDispatcher::RegisterHandlerForCommand(const std::set<std::uint8_t>& commandTypes,
                                                                          const IpcCommandHandlerHandle& handle) {
  std::vector<std::uint8_t> refused;
  for (std::uint8_t type : commandTypes) {
    std::vector<IpcCommandHandlerHandle>& handles = m_handlers[type];
    // The priority plays no part: a handler listed for a type at 5 and offered again at 9 is
    // refused and stays at 5. The other types of the same call are still added.
    const bool present = std::any_of(handles.begin(), handles.end(),
                                     [&](const IpcCommandHandlerHandle& entry) { return SameHandler(entry, handle); });
    if (present) {
      refused.push_back(type);
      continue;
    }
    // Inserting at the upper bound keeps the list sorted, which the dispatch loop relies on:
    // priority 3 goes between 1 and 5.
    handles.insert(std::upper_bound(handles.begin(), handles.end(), handle, Precedes), handle);
  }
  return refused;
}

void IpcCommandDispatcher::ApplyPendingRegistrations() {
  // Spares the usual dispatch, with nothing queued, the exclusive lock.
  if (!m_hasPending.load()) return;
  std::vector<std::uint8_t> refused;
  {
    // The exclusive lock first: a handler that registers while another
    // dispatch still runs only needs the pending mutex, which is free here.
    std::unique_lock lock(m_lock);
    std::deque<Registration> pending;
    {
      std::lock_guard guard(m_pendingMutex);
      pending.swap(m_pending);
      m_hasPending.store(false);
    }
    for (const Registration& registration : pending) {
      std::vector<std::uint8_t> more = RegisterHandlerForCommand(registration.first, registration.second);
      refused.insert(refused.end(), more.begin(), more.end());
    }
  }
  LogRefused(refused);
}

void IpcCommandDispatcher::RemoveExpired(std::uint8_t commandType) {
  std::unique_lock lock(m_lock);
  // Looked up afresh, as the list may have changed since the dispatch copied it. A list left empty
  // stays in the map; a dispatch then calls nobody and returns false.
  auto it = m_handlers.find(commandType);
  if (it == m_handlers.end()) return;
  std::vector<IpcCommandHandlerHandle>& handles = it->second;
  handles.erase(std::remove_if(handles.begin(), handles.end(),
                               [](const IpcCommandHandlerHandle& entry) { return entry.handler.expired(); }),
                handles.end());
}

bool IpcCommandDispatcher::DispatchCommandInternal(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command) return false;
  ApplyPendingRegistrations();

  const std::uint8_t type = command->GetCommandType();
  std::vector<IpcCommandHandlerHandle> handles;
  {
    std::shared_lock lock(m_lock);
    auto it = m_handlers.find(type);
    if (it == m_handlers.end()) return false;
    handles = it->second;
  }

  bool handled = false;
  bool called = false;
  bool expired = false;
  int currentPriority = 0;
  for (const IpcCommandHandlerHandle& handle : handles) {
    // The level follows the walk until a handler reports success and is then frozen. With
    // priorities 1, 1, 5 and success from the first, the second still runs and 5 ends the loop;
    // without any success all three run.
    if (!handled) {
      currentPriority = handle.priority;
    } else if (handle.priority != currentPriority) {
      break;
    }
    const std::shared_ptr<IIpcCommandHandler> handler = handle.handler.lock();
    if (!handler) {
      expired = true;
      if (oxhelper::GetLogLevel() <= 70) {
        oxhelper::LogFormatted(
            boost::wformat(L"IpcCommandDispatcher::DispatchCommandInternal: Command %1% handler is null, command will be ignored") %
                static_cast<int>(type),
            70);
      }
      continue;
    }
    called = true;
    // The call stands left of the || so that it is made even when `handled` is already true.
    handled = handler->HandleIpcCommand(command) || handled;
  }
  if (expired) RemoveExpired(type);
  return called;
}

}  // namespace oxinterprocessbase
