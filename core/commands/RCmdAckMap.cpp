#include "core/commands/RCmdAckMap.h"

#include "core/commands/RCommandErrorCategory.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <exception>
#include <utility>
#include <vector>

namespace oxhelper {
namespace {

// Handlers belong to the callers; one that throws must not keep the others
// from running.
void CallHandler(const RCmdAckMap::AckHandler& handler, std::int32_t ackResult, std::uint32_t senderId,
                 const ByteArrayTuple& payload) {
  if (!handler) return;
  try {
    handler(ackResult, senderId, payload);
  } catch (const std::exception& e) {
    LogException(L"RCmdAckMap: acknowledgement handler", e);
  }
}

}  // namespace

RCmdAckMap::AckMapEntry::AckMapEntry(AckHandler handler, std::unique_ptr<IDeadlineTimer> timer, Key key)
    : m_handler(std::move(handler)), m_timer(std::move(timer)), m_key(key) {}

RCmdAckMap::AckMapEntry::~AckMapEntry() {
  if (m_timer) m_timer->Cancel();
}

RCmdAckMap& RCmdAckMap::GetInstance() {
  // Never destroyed: its timers belong to the shared I/O service, which may
  // outlive static destruction.
  static std::shared_ptr<RCmdAckMap>* const instance = new std::shared_ptr<RCmdAckMap>(Create(GetIOService()));
  return **instance;
}

std::shared_ptr<RCmdAckMap> RCmdAckMap::Create(boost::asio::io_context& service, DeadlineTimerFactory timers) {
  return std::shared_ptr<RCmdAckMap>(new RCmdAckMap(service, std::move(timers)));
}

RCmdAckMap::RCmdAckMap(boost::asio::io_context& service, DeadlineTimerFactory timers)
    : m_service(service), m_timers(std::move(timers)) {}

RCmdAckMap::~RCmdAckMap() = default;

bool RCmdAckMap::AddAckHandler(std::uint32_t commandNumber, std::uint32_t targetId, AckHandler handler,
                               const boost::posix_time::time_duration& timeout) {
  if (!handler) {
    LogFormatted(boost::wformat(L"RCmdAckMap::AddAckHandler(): empty handler refused, CommandID: %1%, TargetID: %2%") %
                     commandNumber % targetId,
                 300);
    return false;
  }
  const Key key(commandNumber, targetId);
  auto entry = std::make_shared<AckMapEntry>(std::move(handler), MakeDeadlineTimer(m_service, m_timers), key);

  // Tables are always held by a shared pointer (Create); a time-out that
  // outlives its table does nothing.
  std::weak_ptr<RCmdAckMap> self = weak_from_this();
  bool inserted = false;
  bool closed = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    closed = m_closed;
    if (!closed) inserted = m_entries.emplace(key, entry).second;
    // Armed under the mutex: an acknowledgement cannot remove the entry before
    // its time-out is running, so a removed entry never leaves a live timer.
    if (inserted) {
      entry->GetTimer().AsyncWait(timeout, [self, key](const boost::system::error_code& ec) { OnTimer(self, key, ec); });
    }
  }
  if (closed) {
    LogFormatted(boost::wformat(L"RCmdAckMap::AddAckHandler(): stopped, cancelled at once, CommandID: %1%, TargetID: "
                                L"%2%") %
                     commandNumber % targetId,
                 100);
    // Posted, not called here: senders register while holding their own
    // mutex, and expect no completion inside their send.
    boost::asio::post(m_service, [handler = std::move(entry->GetHandler())] {
      CallHandler(handler, oxrcmd::AckResult_Cancelled, 0, {});
    });
    return false;
  }
  if (!inserted) {
    LogFormatted(boost::wformat(L"RCmdAckMap::AddAckHandler(): Insert failed, CommandID: %1%, TargetID: %2%") %
                     commandNumber % targetId,
                 300);
    // The entry already in the table stays; this caller is told at once.
    CallHandler(entry->GetHandler(), oxrcmd::AckResult_Error, 0, {});
    return false;
  }
  return true;
}

void RCmdAckMap::OnTimer(const std::weak_ptr<RCmdAckMap>& map, const Key& key, const boost::system::error_code& ec) {
  if (ec) return;  // cancelled: the entry was answered or dropped
  if (auto table = map.lock()) table->RemoveAckHandler(key.first, key.second, 0, oxrcmd::AckResult_Timeout, {});
}

void RCmdAckMap::RemoveAckHandler(std::uint32_t commandNumber, std::uint32_t targetId, std::uint32_t senderId,
                                  std::int32_t ackResult, const ByteArrayTuple& payload) {
  std::shared_ptr<AckMapEntry> entry;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(Key(commandNumber, targetId));
    if (it != m_entries.end()) {
      entry = std::move(it->second);
      m_entries.erase(it);
    }
  }
  if (!entry) {
    if (GetLogLevel() <= 100)
      LogFormatted(boost::wformat(L"RCmdAckMap::RemoveAckHandler(): AckMapEntry not found, CmdID %1%, TargetID %2%, "
                                  L"SenderID: %3%, AckResult: %4%, Payload: %5% Bytes") %
                       commandNumber % targetId % senderId % ackResult % payload.first,
                   100);
    return;
  }
  entry->GetTimer().Cancel();
  CallHandler(entry->GetHandler(), ackResult, senderId, payload);
}

void RCmdAckMap::CancelAll() {
  std::map<Key, std::shared_ptr<AckMapEntry>> taken;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    taken.swap(m_entries);
  }
  for (auto& [key, entry] : taken) {
    entry->GetTimer().Cancel();
    CallHandler(entry->GetHandler(), oxrcmd::AckResult_Cancelled, 0, {});
  }
}

void RCmdAckMap::Close() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
  }
  CancelAll();
}

std::size_t RCmdAckMap::PendingCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_entries.size();
}

}  // namespace oxhelper
