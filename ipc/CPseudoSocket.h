#pragma once
// The GUI side's socket of one remote session, over the command channel. A
// command written to it is stamped with the session ID (parameter 252) and the
// carrier class (251) and sent to the network side through the process's
// client endpoint; a command that the channel brings for the session is first
// offered to the socket's command handlers and, when none takes it, queued for
// a reader, who is woken (the condition for a waiting Receive, the wake-up
// signal for readers that read without waiting).
//
// Sockets are registered process-wide under their session ID from Register
// (normally within GetOrCreate) until Close. GetOrCreate looks up and
// registers under one hold of the registry mutex, so that two threads starting
// one session share one socket; Close removes the registry entry only while it
// still names this socket, so that closing a replaced socket leaves its
// successor registered.
//
// Every operation may be called from any thread. Handlers and wake-up slots
// run on the thread that delivers or closes, never under the socket's mutex.

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "ipc/CGeneralSocket.h"
#include "ipc/FirstTrueCombiner.h"

namespace oxshared {

class CPseudoSocket : public CGeneralSocket {
 public:
  // The command signal's combiner: the handlers in connection order, up to
  // the first that returns true.
  using CallOneHandler = oxhelper::FirstTrueCombiner;

  // The statistics command and its parameters.
  static constexpr std::uint8_t kStatisticsCommandClass = 2;
  static constexpr std::uint8_t kStatisticsCommandType = 13;
  static constexpr std::uint8_t kStatisticKey = 1;
  static constexpr std::uint8_t kStatisticUInt64 = 2;
  static constexpr std::uint8_t kStatisticText = 3;
  static constexpr std::uint8_t kStatisticFlag = 4;
  static constexpr std::uint8_t kStatisticInt64 = 5;
  static constexpr std::uint8_t kStatisticBool = 6;

  // The socket registered under the ID, else a new one registered under it.
  // Session ID 0 is never registered: each call gives a new socket in state 0.
  static std::shared_ptr<CPseudoSocket> GetOrCreate(std::int32_t sessionId);
  // The registered socket, or empty.
  static std::shared_ptr<CPseudoSocket> Find(std::int32_t sessionId);
  // A new socket in state 0, not registered.
  static std::shared_ptr<CPseudoSocket> Create();
  // Nothing when the ID is the socket's session ID already; otherwise takes
  // the ID, opens the socket (state 1) and registers it, replacing an entry.
  static void Register(const std::shared_ptr<CPseudoSocket>& socket, std::int32_t sessionId);

  ~CPseudoSocket() override;
  CPseudoSocket(const CPseudoSocket&) = delete;
  CPseudoSocket& operator=(const CPseudoSocket&) = delete;

  // A command the channel brought for the session (class 4 or 12).
  void Deliver(const CommandPtr& command);

  // IStatisticSender: each sends the statistics command to the network side
  // when the client endpoint exists, whatever the socket's state.
  void SetStatisticsFlag(bool flag) override;
  bool GetStatisticsFlag() const override { return m_statisticsFlag.load(); }
  void SendStatisticUInt64(std::int32_t key, std::uint64_t value) override;
  void SendStatisticString(std::int32_t key, const std::wstring& value) override;
  void SendStatisticInt64(std::int32_t key, std::int64_t value) override;
  void SendStatisticBool(std::int32_t key, bool value) override;

  // CGeneralSocket
  int Receive(CommandPtr& command, bool wait, const boost::posix_time::time_duration& timeout) override;
  // In states 1 and 2 with a client endpoint: a command without a class gets
  // class 4; parameters 252 and 251 are set, and with a reply callback 242
  // (the process's session) and 241 (true). A disabled socket sends nothing
  // and returns true.
  bool Send(oxhelper::BCommand& command, std::int32_t priorityClass, std::uint32_t processTypes,
            ReplyCallback callback = {}, std::uint32_t timeoutSeconds = 0) override;
  bool Close(bool flag) override;
  void SetEnabled(bool enabled) override;
  bool IsEnabled() const override { return m_enabled.load(); }
  std::int32_t GetSessionID() const override;
  bool GetCloseFlag() const override;
  void SetUserValue(std::int32_t value) override { m_userValue.store(value); }
  std::int32_t GetUserValue() const override { return m_userValue.load(); }
  bool IsClosingOrClosed() const override;
  // Under a cap, a delivered command that would make the queue hold more
  // commands or bytes than the cap allows is not queued: the socket closes
  // (flag false) and logs it once. Without one, the queue drops what comes
  // past its fixed limit.
  void SetReceiveCap(const std::optional<ReceiveCap>& cap) override;
  boost::signals2::connection ConnectCommandHandler(const CommandHandler& handler,
                                                    const std::weak_ptr<void>& tracked) override;
  boost::signals2::connection ConnectWakeUp(const WakeUpSlot& slot, const std::weak_ptr<void>& tracked) override;

  int GetState() const;
  // The serialized sizes of the commands sent, added up.
  std::uint64_t GetBytesSent() const { return m_bytesSent.load(); }

 private:
  using CommandSignal = boost::signals2::signal<bool(const CommandPtr&), CallOneHandler>;
  using WakeUpSignal = boost::signals2::signal<void()>;

  CPseudoSocket() = default;
  void SendStatistic(oxhelper::BCommand& command);

  int m_state = State_Created;  // under m_mutex
  std::atomic<bool> m_enabled{true};
  std::atomic<std::int32_t> m_userValue{0};
  std::atomic<std::uint64_t> m_bytesSent{0};
  std::weak_ptr<CPseudoSocket> m_self;
  std::atomic<bool> m_statisticsFlag{false};
  std::int32_t m_sessionId = 0;  // under m_mutex

  mutable std::mutex m_mutex;
  std::deque<CommandPtr> m_queue;
  std::deque<std::uint64_t> m_queuedSizes;  // under m_mutex: the serialized size of each queued command
  std::uint64_t m_queuedBytes = 0;          // under m_mutex: their sum
  std::optional<ReceiveCap> m_receiveCap;   // under m_mutex
  bool m_closedOverCap = false;             // under m_mutex
  std::condition_variable m_condition;
  CommandSignal m_commandSignal;
  WakeUpSignal m_wakeUpSignal;
  bool m_closeFlag = false;  // under m_mutex
};

}  // namespace oxshared
