#include "transport/carrier/WireBodyPool.h"

#include <utility>

namespace oxasiolib {

WireBodyPool::WireBodyPool(std::size_t limitBytes) : m_limitBytes(limitBytes) {}

WireBodyPool::~WireBodyPool() = default;

oxhelper::CCommand WireBodyPool::Take(std::uint16_t type, std::uint32_t length) {
  oxhelper::CCommand command(type);
  if (length >= kSmallestKeptBody) {
    std::lock_guard lock(m_mutex);
    // The latest first: a transfer gives back bodies of the length it takes.
    for (auto it = m_kept.rbegin(); it != m_kept.rend(); ++it) {
      if (it->GetLength() != length) continue;
      command.Swap(*it);
      *it = std::move(m_kept.back());
      m_kept.pop_back();
      m_keptBytes -= length;
      // Type and the defaults of a new command; the body stays.
      command.SetCommandType(type);
      command.SetPriorityClass(oxhelper::CCommand::kDefaultPriorityClass);
      command.SetFlags(oxhelper::CCommand::kDefaultFlags);
      command.SetAttachment(nullptr);
      return command;
    }
  }
  command.AllocateData(length);
  return command;
}

void WireBodyPool::Give(oxhelper::CCommand&& command) {
  oxhelper::CCommand kept(std::move(command));
  const std::uint32_t length = kept.GetLength();
  if (length < kSmallestKeptBody || kept.GetData() == nullptr) return;
  kept.SetAttachment(nullptr);
  std::lock_guard lock(m_mutex);
  // Past the bound the body is let go, after the lock (the guard ends first).
  if (m_keptBytes + length > m_limitBytes) return;
  m_keptBytes += length;
  m_kept.push_back(std::move(kept));
}

void WireBodyPool::Clear() {
  std::vector<oxhelper::CCommand> released;
  {
    std::lock_guard lock(m_mutex);
    released.swap(m_kept);
    m_keptBytes = 0;
  }
}

std::size_t WireBodyPool::KeptBytes() const {
  std::lock_guard lock(m_mutex);
  return m_keptBytes;
}

}  // namespace oxasiolib
