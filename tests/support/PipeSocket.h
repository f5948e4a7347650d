#pragma once
// A session socket whose other end the test plays: what the device sends is
// recorded as it was built (before any stamping) and handed to the partner
// function, which may answer by pushing commands back; what the partner
// pushes is read by the device's blocking Receive. Close wakes the reader; a
// command queued before the close is still read. Statistics values are
// recorded. Header-only and free of the test framework, for fuzz targets too.

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "ipc/CGeneralSocket.h"

namespace oxtest {

class PipeSocket : public oxshared::CGeneralSocket {
 public:
  struct SentRecord {
    oxhelper::BCommand command;
    oxhelper::ByteArrayTuple bytes;
    std::int32_t priorityClass = 0;
    std::uint32_t processTypes = 0;
  };
  // Called with each command the device sends, on the sending thread and
  // outside the socket's lock.
  using Partner = std::function<void(PipeSocket& socket, const oxhelper::BCommand& sent)>;

  explicit PipeSocket(std::int32_t sessionId = 1) : m_sessionId(sessionId) {}

  void SetPartner(Partner partner) {
    std::lock_guard lock(m_mutex);
    m_partner = std::move(partner);
  }
  // Whether sent commands are recorded (each serialized for it): a long run
  // that only hands them to the partner keeps none, and copies none.
  void KeepSent(bool keep) {
    std::lock_guard lock(m_mutex);
    m_keepSent = keep;
  }
  // From now on a read that finds nothing queued closes the socket instead
  // of waiting: a partner that has said all it will.
  void CloseWhenDrained() {
    {
      std::lock_guard lock(m_mutex);
      m_closeWhenDrained = true;
    }
    m_condition.notify_all();
  }
  // A command from the partner for the device's next Receive.
  void Push(const oxhelper::BCommand& command) {
    {
      std::lock_guard lock(m_mutex);
      m_queue.push_back(std::make_shared<oxhelper::BCommand>(command));
    }
    m_condition.notify_all();
  }
  std::vector<SentRecord> Sent() const {
    std::lock_guard lock(m_mutex);
    return m_sent;
  }
  // The sent commands' types, in order.
  std::vector<int> SentTypes() const {
    std::vector<int> types;
    std::lock_guard lock(m_mutex);
    for (const SentRecord& sent : m_sent) types.push_back(sent.command.GetCommandType());
    return types;
  }
  bool IsClosed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
  }
  // True once the socket is closed (false after a generous real-time bound).
  bool WaitClosed() const {
    std::unique_lock lock(m_mutex);
    return m_condition.wait_for(lock, std::chrono::seconds(20), [this] { return m_closed; });
  }
  // True while the device waits in Receive.
  bool IsReaderWaiting() const {
    std::lock_guard lock(m_mutex);
    return m_readerWaiting;
  }
  std::map<std::int32_t, bool> Bools() const {
    std::lock_guard lock(m_mutex);
    return m_bools;
  }
  std::map<std::int32_t, std::int64_t> Int64s() const {
    std::lock_guard lock(m_mutex);
    return m_int64s;
  }
  // Every receive cap set on the socket, in order (none: lifted).
  std::vector<std::optional<ReceiveCap>> Caps() const {
    std::lock_guard lock(m_mutex);
    return m_caps;
  }
  void SetReceiveCap(const std::optional<ReceiveCap>& cap) override {
    std::lock_guard lock(m_mutex);
    m_caps.push_back(cap);
  }
  std::optional<bool> Flag() const {
    std::lock_guard lock(m_mutex);
    return m_flag;
  }

  // CGeneralSocket
  int Receive(CommandPtr& command, bool wait, const boost::posix_time::time_duration&) override {
    std::unique_lock lock(m_mutex);
    if (wait) {
      m_readerWaiting = true;
      m_condition.wait(lock, [this] { return !m_queue.empty() || m_closed || m_closeWhenDrained; });
      m_readerWaiting = false;
    }
    if (!m_queue.empty()) {
      command = m_queue.front();
      m_queue.pop_front();
      return kReceivedCommand;
    }
    if (m_closeWhenDrained && !m_closed) {
      m_closed = true;
      m_condition.notify_all();
    }
    return m_closed ? State_Closed : kNothingQueued;
  }
  bool Send(oxhelper::BCommand& command, std::int32_t priorityClass, std::uint32_t processTypes, ReplyCallback = {},
            std::uint32_t = 0) override {
    Partner partner;
    {
      std::lock_guard lock(m_mutex);
      if (m_closed) return false;
      if (m_keepSent) m_sent.push_back({command, command.Serialize(), priorityClass, processTypes});
      partner = m_partner;
    }
    if (partner) partner(*this, command);
    return true;
  }
  bool Close(bool flag) override {
    {
      std::lock_guard lock(m_mutex);
      m_closed = true;
      m_closeFlag = flag;
    }
    m_condition.notify_all();
    return true;
  }
  void SetEnabled(bool enabled) override { m_enabled.store(enabled); }
  bool IsEnabled() const override { return m_enabled.load(); }
  std::int32_t GetSessionID() const override { return m_sessionId; }
  bool GetCloseFlag() const override {
    std::lock_guard lock(m_mutex);
    return m_closeFlag;
  }
  void SetUserValue(std::int32_t value) override { m_userValue.store(value); }
  std::int32_t GetUserValue() const override { return m_userValue.load(); }
  bool IsClosingOrClosed() const override { return IsClosed(); }
  boost::signals2::connection ConnectCommandHandler(const CommandHandler&, const std::weak_ptr<void>&) override {
    return {};
  }
  boost::signals2::connection ConnectWakeUp(const WakeUpSlot&, const std::weak_ptr<void>&) override { return {}; }

  // IStatisticSender
  void SetStatisticsFlag(bool flag) override {
    std::lock_guard lock(m_mutex);
    m_flag = flag;
  }
  bool GetStatisticsFlag() const override { return Flag().value_or(false); }
  void SendStatisticUInt64(std::int32_t, std::uint64_t) override {}
  void SendStatisticString(std::int32_t, const std::wstring&) override {}
  void SendStatisticInt64(std::int32_t key, std::int64_t value) override {
    std::lock_guard lock(m_mutex);
    m_int64s[key] = value;
  }
  void SendStatisticBool(std::int32_t key, bool value) override {
    std::lock_guard lock(m_mutex);
    m_bools[key] = value;
  }

 private:
  const std::int32_t m_sessionId;
  std::atomic<bool> m_enabled{true};
  std::atomic<std::int32_t> m_userValue{0};
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_condition;
  std::deque<CommandPtr> m_queue;
  std::vector<SentRecord> m_sent;
  Partner m_partner;
  bool m_closed = false;
  bool m_closeFlag = false;
  bool m_readerWaiting = false;
  bool m_closeWhenDrained = false;
  bool m_keepSent = true;
  std::map<std::int32_t, bool> m_bools;
  std::map<std::int32_t, std::int64_t> m_int64s;
  std::vector<std::optional<ReceiveCap>> m_caps;
  std::optional<bool> m_flag;
};

}  // namespace oxtest
