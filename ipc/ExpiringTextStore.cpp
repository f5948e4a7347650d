/*
 * Keeps texts in a map under one mutex and expires them with a single timer shared by the entries.
 * Adding to an empty map starts the wait, the sweep re-arms itself while entries remain, and
 * taking or removing the last entry cancels it. The timer callback reaches the store through a
 * weak pointer, so a pending wait does not keep the store alive, but a shared pointer must own it,
 * as Create ensures.
 */
#include "ipc/ExpiringTextStore.h"

#include <utility>

#include "core/runtime/BasicIOService.h"
#include "core/runtime/CEvent.h"

namespace oxhelper {

ExpiringTextStore& ExpiringTextStore::GetInstance() {
  static const std::shared_ptr<ExpiringTextStore> instance = Create(GetIOService());
  return *instance;
}

std::shared_ptr<ExpiringTextStore> ExpiringTextStore::Create(boost::asio::io_context& service,
                                                             DeadlineTimerFactory timers,
                                                             std::shared_ptr<IUtcClock> clock) {
  if (!timers) timers = GetDefaultDeadlineTimerFactory();
  if (!clock) clock = GetSystemUtcClock();
  // The constructor is private, so make_shared could not call it.
  return std::shared_ptr<ExpiringTextStore>(new ExpiringTextStore(service, std::move(timers), std::move(clock)));
}

ExpiringTextStore::ExpiringTextStore(boost::asio::io_context& service, DeadlineTimerFactory timers,
                                     std::shared_ptr<IUtcClock> clock)
    : m_service(service), m_timers(std::move(timers)), m_clock(std::move(clock)) {}

ExpiringTextStore::~ExpiringTextStore() = default;

boost::posix_time::time_duration ExpiringTextStore::NowSeconds() const {
  const boost::posix_time::time_duration now = m_clock->SteadyNow();
  // A special value such as not_a_date_time has no count of seconds, so it is passed on unchanged.
  if (now.is_special()) return now;
  return boost::posix_time::seconds(now.total_seconds());
}

void ExpiringTextStore::ArmSweep() {
  if (!m_timer) m_timer = m_timers(m_service);
  std::weak_ptr<ExpiringTextStore> weak = weak_from_this();
  m_timer->AsyncWait(boost::posix_time::seconds(kLifeTimeSeconds),
                     [weak](const boost::system::error_code& ec) { OnSweep(weak, ec); });
}

void ExpiringTextStore::Add(const std::wstring& text, std::uint32_t first, std::uint32_t second) {
  const boost::posix_time::time_duration now = NowSeconds();
  std::lock_guard lock(m_mutex);
  // Later entries join the wait already running; the test must precede the insertion below, which
  // makes the map non-empty.
  if (m_entries.empty()) ArmSweep();
  Entry& entry = m_entries[Key(first, second)];
  entry.text = text;
  entry.filed = now;
}

void ExpiringTextStore::EraseLocked(std::map<Key, Entry>::iterator it) {
  m_entries.erase(it);
  if (m_entries.empty() && m_timer) m_timer->Cancel();
}

std::wstring ExpiringTextStore::Take(std::uint32_t first, std::uint32_t second) {
  std::wstring text;
  std::lock_guard lock(m_mutex);
  auto it = m_entries.find(Key(first, second));
  if (it == m_entries.end()) return text;
  // Moved out first, because EraseLocked destroys the entry.
  text = std::move(it->second.text);
  EraseLocked(it);
  return text;
}

void ExpiringTextStore::Remove(std::uint32_t first, std::uint32_t second) {
  std::lock_guard lock(m_mutex);
  auto it = m_entries.find(Key(first, second));
  if (it != m_entries.end()) EraseLocked(it);
}

void ExpiringTextStore::Clear() {
  std::unique_ptr<IDeadlineTimer> timer;
  std::map<Key, Entry> entries;
  {
    std::lock_guard lock(m_mutex);
    if (m_timer) m_timer->Cancel();
    timer = std::move(m_timer);
    entries.swap(m_entries);
  }
  // Timer and texts are destroyed after the mutex is released.
}

std::size_t ExpiringTextStore::Size() const {
  std::lock_guard lock(m_mutex);
  return m_entries.size();
}

void ExpiringTextStore::OnSweep(const std::weak_ptr<ExpiringTextStore>& weak, const boost::system::error_code& ec) {
  // A cancelled wait ends with an error and must neither sweep nor re-arm.
  if (ec) return;
  const std::shared_ptr<ExpiringTextStore> store = weak.lock();
  if (!store) return;
  const boost::posix_time::time_duration threshold =
      store->NowSeconds() - boost::posix_time::seconds(kLifeTimeSeconds);
  std::lock_guard lock(store->m_mutex);
  for (auto it = store->m_entries.begin(); it != store->m_entries.end();) {
    // An entry filed at second 130 survives a sweep at 160 (threshold 100) and goes at 220
    // (threshold 160); one filed exactly at the threshold stays.
    if (it->second.filed < threshold) {
      it = store->m_entries.erase(it);
    } else {
      ++it;
    }
  }
  // With nothing left no wait is started; the next Add finds the map empty and arms one.
  if (!store->m_entries.empty() && store->m_timer) store->ArmSweep();
}

}  // namespace oxhelper
