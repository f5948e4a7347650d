#include "core/commands/RetryLogic.h"

#include <utility>

namespace oxhelper {

RetryLogic::RetryLogic() = default;
RetryLogic::~RetryLogic() = default;

RetryHandle::CompletionHandler RetryLogic::WrapHandler(UserHandler handler) {
  std::weak_ptr<RetryLogic> logic = shared_from_this();  // std::bad_weak_ptr when not shared
  return [logic, handler = std::move(handler)](const boost::system::error_code& ec, const BCommand& reply,
                                               std::shared_ptr<RetryHandle> handle) {
    if (handle) {
      if (std::shared_ptr<RetryLogic> owner = logic.lock()) owner->RemoveHandle(handle);
    }
    if (handler) handler(ec, reply);
  };
}

void RetryLogic::AddHandle(const std::shared_ptr<RetryHandle>& handle) {
  if (!handle) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  // Checked under the mutex: Stop sets the flag before it empties the set, so
  // a handle is never kept after Stop has taken the set.
  if (m_stopped.load()) return;
  m_handles.insert(handle);
}

void RetryLogic::Stop() {
  m_stopped.store(true);
  std::set<std::shared_ptr<RetryHandle>, std::owner_less<std::shared_ptr<RetryHandle>>> taken;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    taken.swap(m_handles);
  }
  for (const auto& handle : taken) handle->PostCancel();
}

std::size_t RetryLogic::HandleCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_handles.size();
}

void RetryLogic::RemoveHandle(const std::shared_ptr<RetryHandle>& handle) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_handles.erase(handle);
}

}  // namespace oxhelper
