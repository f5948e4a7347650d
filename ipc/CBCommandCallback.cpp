/*
 * Makes sure a waiting reply callback is completed once, whichever of answer, time-out or abort
 * comes first. All three paths lead into Complete, where an atomic flag picks the winner. Aborting
 * takes the matching entries out of the registry first and completes them afterwards. The
 * process-wide registry pointer has its own mutex, held only to copy or swap it.
 */
#include "ipc/CBCommandCallback.h"

#include <mutex>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"

namespace oxclientbase {
namespace {

std::mutex g_processTimedCallbackMutex;
std::shared_ptr<CTimedCallback> g_processTimedCallback;

template <class Predicate>
std::size_t AbortReplyCallbacksWhere(CTimedCallback& registry, Predicate matches) {
  std::vector<std::shared_ptr<CBCommandCallback>> aborted;
  for (const std::shared_ptr<CTimedCallbackBase>& entry : registry.Collect(CBCommandCallback::kReplyKind)) {
    auto callback = std::dynamic_pointer_cast<CBCommandCallback>(entry);
    if (!callback || !matches(*callback)) continue;
    // Only the one who takes the entry out completes it; a time-out or an
    // answer that took it first has already done so.
    if (registry.Remove(CBCommandCallback::kReplyKind, callback->GetCommandId()) == entry) {
      aborted.push_back(std::move(callback));
    }
  }
  for (const auto& callback : aborted) callback->OnCancelled();
  return aborted.size();
}

}  // namespace

CBCommandCallback::CBCommandCallback(Function function, std::uint32_t destinationMask)
    : m_function(std::move(function)), m_destinationMask(destinationMask) {}

void CBCommandCallback::Call(const oxhelper::BCommand& answer) { Complete(answer, Result_Answer); }

void CBCommandCallback::OnTimedOut() { Complete(oxhelper::BCommand(), Result_TimedOut); }

void CBCommandCallback::OnCancelled() { Complete(oxhelper::BCommand(), Result_Aborted); }

void CBCommandCallback::Complete(const oxhelper::BCommand& answer, ECallbackResult result) {
  // The exchange returns the old value, so the first caller sees false and goes on, while a later
  // or simultaneous one sees true and leaves.
  if (m_completed.exchange(true)) return;
  // Only this thread gets here; the function and what it captured go with the call.
  Function function = std::move(m_function);
  m_function = nullptr;
  if (function) function(answer, result);
}

void CBCommandCallback::Register(CTimedCallback& registry, std::uint32_t commandId,
                                 const std::shared_ptr<CBCommandCallback>& callback, std::uint32_t timeoutSeconds) {
  if (!callback) return;
  // Stored before Add, because once the entry is in the registry an abort on another thread may
  // read the id to remove it.
  callback->m_commandId.store(static_cast<std::int32_t>(commandId));
  // Clamped to the signed range: 3000000000 becomes 2147483647 instead of turning negative in the
  // cast.
  const std::int32_t seconds = timeoutSeconds > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<std::int32_t>(timeoutSeconds);
  registry.Add(kReplyKind, static_cast<std::int32_t>(commandId), callback, seconds);
}

std::size_t AbortReplyCallbacks(CTimedCallback& registry) {
  return AbortReplyCallbacksWhere(registry, [](const CBCommandCallback&) { return true; });
}

std::size_t AbortReplyCallbacksForProcessTypes(CTimedCallback& registry, std::uint32_t processTypes) {
  // One shared bit is enough: a callback with mask 6 is aborted for process types 2, one with mask
  // 4 stays.
  return AbortReplyCallbacksWhere(
      registry, [processTypes](const CBCommandCallback& callback) { return (callback.GetDestinationMask() & processTypes) != 0; });
}

std::shared_ptr<CTimedCallback> GetProcessTimedCallback() {
  std::lock_guard lock(g_processTimedCallbackMutex);
  // The caller gets its own reference, so the registry stays alive for it even if another thread
  // replaces it.
  return g_processTimedCallback;
}

void SetProcessTimedCallback(std::shared_ptr<CTimedCallback> registry) {
  {
    std::lock_guard lock(g_processTimedCallbackMutex);
    g_processTimedCallback.swap(registry);
  }
  // The previous registry is released here, outside the mutex.
}

}  // namespace oxclientbase
