#pragma once
// The sender's table of pending acknowledgements of routed commands, keyed by
// (command number, target ID). Each entry waits for the acknowledgement, a
// no-route notice, its time-out or the shutdown, whichever comes first; its
// handler runs exactly once, always after the table's mutex is released.

#include "core/runtime/ByteArrayTuple.h"
#include "core/runtime/DeadlineTimer.h"

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace oxhelper {

class RCmdAckMap : public std::enable_shared_from_this<RCmdAckMap> {
 public:
  // (AckResult, sender ID, payload).
  using AckHandler = std::function<void(std::int32_t, std::uint32_t, const ByteArrayTuple&)>;
  // (command number, target ID).
  using Key = std::pair<std::uint32_t, std::uint32_t>;

  class AckMapEntry {
   public:
    AckMapEntry(AckHandler handler, std::unique_ptr<IDeadlineTimer> timer, Key key);
    // Cancels the timer.
    ~AckMapEntry();
    AckMapEntry(const AckMapEntry&) = delete;
    AckMapEntry& operator=(const AckMapEntry&) = delete;

    AckHandler& GetHandler() { return m_handler; }
    IDeadlineTimer& GetTimer() { return *m_timer; }
    const Key& GetKey() const { return m_key; }

   private:
    AckHandler m_handler;
    std::unique_ptr<IDeadlineTimer> m_timer;
    Key m_key;
  };

  // The process-wide table, on the shared I/O service.
  static RCmdAckMap& GetInstance();
  // A table of its own (tests); timers come from the factory, else from the
  // default factory in force when each time-out starts.
  static std::shared_ptr<RCmdAckMap> Create(boost::asio::io_context& service, DeadlineTimerFactory timers = {});

  RCmdAckMap(const RCmdAckMap&) = delete;
  RCmdAckMap& operator=(const RCmdAckMap&) = delete;
  ~RCmdAckMap();

  // Registers the handler and starts its time-out. An empty handler is refused
  // (level 300). A key already present keeps its entry: the insert failure is
  // logged at level 300 and the new handler is completed at once with
  // AckResult 5, so that every caller hears back. After Close nothing is
  // registered and no time-out armed: the handler is completed with AckResult
  // 4 from the I/O service (the caller may hold its own mutex). True when
  // registered.
  bool AddAckHandler(std::uint32_t commandNumber, std::uint32_t targetId, AckHandler handler,
                     const boost::posix_time::time_duration& timeout);

  // The acknowledgement (or no-route notice, or time-out) of (commandNumber,
  // targetId): removes the entry and calls its handler; an unknown key is
  // logged at level 100 and changes nothing.
  void RemoveAckHandler(std::uint32_t commandNumber, std::uint32_t targetId, std::uint32_t senderId,
                        std::int32_t ackResult, const ByteArrayTuple& payload);

  // Ends every pending entry with AckResult 4, in key order.
  void CancelAll();
  // The process's stop: CancelAll, and the table stays closed for good. A
  // request that starts later (a handshake still under way) would otherwise
  // arm a time-out that keeps the I/O service busy past the stop's limit.
  void Close();

  std::size_t PendingCount() const;

 private:
  RCmdAckMap(boost::asio::io_context& service, DeadlineTimerFactory timers);
  static void OnTimer(const std::weak_ptr<RCmdAckMap>& map, const Key& key, const boost::system::error_code& ec);

  boost::asio::io_context& m_service;
  // Empty: the default factory, looked up for every timer.
  DeadlineTimerFactory m_timers;
  mutable std::mutex m_mutex;
  std::map<Key, std::shared_ptr<AckMapEntry>> m_entries;
  bool m_closed = false;
};

}  // namespace oxhelper
