#pragma once
// The event counters of one UDP connection: what went wrong or was worth
// noting on its datagrams, counted by index and logged every 30 seconds as
// one line "UdpConnection[id]: UDP statistics: rf=1 wa=4 " (the counters in
// ascending index order, each followed by a blank), after which they start
// again from nothing (the seconds on the clock of the connection's timers).
// The counters are cleared at each report even when the
// log level suppresses the line. The last counts are reported when the object
// goes, if there are any.
//
// The buffer factory, the loss and flow controls and the connection count
// from their own call paths, so the counters live under a mutex; the line is
// built under it and logged after it is released. Counts are int: an addition
// that would pass the largest int stops there.

#include "core/runtime/DeadlineTimer.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace oxasiolib {

class UdpStatistics {
 public:
  // The counters and the names they are logged under.
  enum Counter : int {
    ReceiveFailed = 0,            // rf: a receive error
    InvalidPacket = 1,            // ip: a datagram whose command had a wrong magic code
    WrongConnectionNumber = 2,    // wa: a datagram from another connection number
    TooShort = 3,                 // ts
    Resent = 4,                   // rp
    Duplicate = 5,                // dp: a numbered datagram received again
    NotFound = 6,                 // nf: a resend asked for a datagram no longer held
    Throttled = 7,                // th
    ResendRequested = 8,          // rrp: datagrams asked for again
    ResendPerformed = 9,          // prp: datagrams sent again
    TooLate = 10,                 // tl: a numbered datagram too far ahead to be taken
    SendCacheFull = 11,           // scf
    NewBuffer = 12,               // nb: a datagram buffer was made (none pooled)
    ConnectionDroppedPacket = 13, // cdp: a send failed for want of buffer space
    FlowControl = 14,             // fc
  };

  static constexpr std::uint64_t kReportIntervalSeconds = 30;

  // The interval runs on the clock of `timers` (the default factory's when it is empty).
  explicit UdpStatistics(std::uint64_t connectionId, std::uint64_t reportIntervalSeconds = kReportIntervalSeconds,
                         oxhelper::DeadlineTimerFactory timers = {});
  UdpStatistics(const UdpStatistics&) = delete;
  UdpStatistics& operator=(const UdpStatistics&) = delete;
  ~UdpStatistics();

  // Adds n (1 by default) to the counter; then reports when the interval has
  // passed since the last report.
  void Count(int index, int n = 1);
  // Logs the counters at level 200 and clears them.
  void Report();

  // The counter's count; 0 when it is not present.
  int Get(int index) const;
  // "rf", "wa", ...; "?" for an index without a name.
  static const wchar_t* GetName(int index);

 private:
  std::uint64_t CurrentSecond() const;
  // The report's text; clears the counters and starts the next interval.
  std::wstring TakeReportLocked();
  void Log(const std::wstring& text) const;

  const std::uint64_t m_connectionId;
  const std::uint64_t m_interval;
  const oxhelper::DeadlineTimerFactory m_clock;
  mutable std::mutex m_mutex;
  std::map<int, int> m_counters;
  std::uint64_t m_lastReport;
};

}  // namespace oxasiolib
