#pragma once
// The set of live resend handles of one sender, so that they can all be
// cancelled at once. A specialisation adds the operation that sends a command
// with retries: WrapHandler, create the handle, AddHandle, RetryHandle::Start.

#include "core/commands/BCommand.h"
#include "core/commands/RetryHandle.h"

#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

namespace oxhelper {

class RetryLogic : public std::enable_shared_from_this<RetryLogic> {
 public:
  // (error code, reply).
  using UserHandler = std::function<void(const boost::system::error_code&, const BCommand&)>;

  RetryLogic();
  RetryLogic(const RetryLogic&) = delete;
  RetryLogic& operator=(const RetryLogic&) = delete;
  virtual ~RetryLogic();

  // A completion handler for a handle: removes the handle from this logic's set
  // (while the logic exists) and calls the user handler when it is not empty.
  // Throws std::bad_weak_ptr when the logic is not held by a shared pointer.
  RetryHandle::CompletionHandler WrapHandler(UserHandler handler);
  // Keeps the handle until it completes; a stopped logic ignores it.
  void AddHandle(const std::shared_ptr<RetryHandle>& handle);
  // Stops taking handles and cancels every live one.
  void Stop();

  bool IsStopped() const { return m_stopped.load(); }
  std::size_t HandleCount() const;

 private:
  void RemoveHandle(const std::shared_ptr<RetryHandle>& handle);

  std::atomic<bool> m_stopped{false};
  mutable std::mutex m_mutex;
  std::set<std::shared_ptr<RetryHandle>, std::owner_less<std::shared_ptr<RetryHandle>>> m_handles;
};

}  // namespace oxhelper
