#pragma once
// Short-lived texts filed under a key of two 32-bit numbers (a partner's
// device ID and a number), dropped about a minute after filing unless taken
// first. The hub files a text that the GUI side sends along with a partner
// message; the meeting authentication takes it when that partner asks; the
// network stop clears the store.
//
// The sweep timer runs only while entries exist: the first entry starts it, a
// Take or Remove of the last entry cancels its wait, and a sweep that leaves
// nothing does not wait again. An entry therefore lives at least 60 seconds
// and less than 120. Filing times are whole seconds of the clock's monotonic
// time, so that a step of the wall clock neither drops a fresh text nor keeps
// an old one; the sweep interval is a timer of the timer seam.

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/runtime/DeadlineTimer.h"

namespace oxhelper {

class IUtcClock;

class ExpiringTextStore : public std::enable_shared_from_this<ExpiringTextStore> {
 public:
  static constexpr long kLifeTimeSeconds = 60;

  // The process-wide store, on the shared I/O service and the system clock.
  static ExpiringTextStore& GetInstance();
  // A store of its own (tests): timers from the factory (the default factory when empty),
  // times from the clock (the system's when null).
  static std::shared_ptr<ExpiringTextStore> Create(boost::asio::io_context& service, DeadlineTimerFactory timers = {},
                                                   std::shared_ptr<IUtcClock> clock = nullptr);

  ExpiringTextStore(const ExpiringTextStore&) = delete;
  ExpiringTextStore& operator=(const ExpiringTextStore&) = delete;
  ~ExpiringTextStore();

  // Files the text under the key, replacing the text and filing time of an
  // entry with the same key.
  void Add(const std::wstring& text, std::uint32_t first, std::uint32_t second);
  // The text filed under the key, removed; empty when there is none.
  std::wstring Take(std::uint32_t first, std::uint32_t second);
  void Remove(std::uint32_t first, std::uint32_t second);
  // Cancels and destroys the timer and removes every entry.
  void Clear();

  std::size_t Size() const;

 private:
  using Key = std::pair<std::uint32_t, std::uint32_t>;
  struct Entry {
    std::wstring text;
    boost::posix_time::time_duration filed;
  };

  ExpiringTextStore(boost::asio::io_context& service, DeadlineTimerFactory timers, std::shared_ptr<IUtcClock> clock);
  boost::posix_time::time_duration NowSeconds() const;
  // Under the mutex: arms the sweep, making the timer when needed.
  void ArmSweep();
  void EraseLocked(std::map<Key, Entry>::iterator it);
  static void OnSweep(const std::weak_ptr<ExpiringTextStore>& store, const boost::system::error_code& ec);

  boost::asio::io_context& m_service;
  DeadlineTimerFactory m_timers;
  std::shared_ptr<IUtcClock> m_clock;
  mutable std::mutex m_mutex;
  std::map<Key, Entry> m_entries;
  std::unique_ptr<IDeadlineTimer> m_timer;
};

}  // namespace oxhelper
