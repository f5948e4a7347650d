/*
 * Sums counts in a map and turns the map into one log line when the interval has run out, on
 * request, or at destruction. No timer drives this: the interval is checked only inside Count, so
 * a connection that counts nothing reports late. Count and Report both take the text under m_mutex
 * and write it after unlocking, so logging does not hold up other threads that count.
 */
#include "transport/udp/UdpStatistics.h"

#include "core/runtime/Logging.h"

#include <boost/format.hpp>

#include <array>
#include <limits>
#include <utility>

namespace oxasiolib {

namespace {

constexpr std::array<const wchar_t*, 15> kNames = {L"rf",  L"ip", L"wa",  L"ts", L"rp", L"dp",  L"nf", L"th",
                                                   L"rrp", L"prp", L"tl", L"scf", L"nb", L"cdp", L"fc"};

}  // namespace

// m_lastReport is initialised through CurrentSecond, which reads m_clock, so m_clock must stay
// declared before it in the class.
UdpStatistics::UdpStatistics(std::uint64_t connectionId, std::uint64_t reportIntervalSeconds,
                             oxhelper::DeadlineTimerFactory timers)
    : m_connectionId(connectionId),
      m_interval(reportIntervalSeconds),
      m_clock(oxhelper::OrDefault(std::move(timers))),
      m_lastReport(CurrentSecond()) {}

UdpStatistics::~UdpStatistics() {
  bool any = false;
  {
    // The lock ends with this block because Report takes the same non-recursive mutex.
    std::lock_guard lock(m_mutex);
    any = !m_counters.empty();
  }
  if (any) Report();
}

std::uint64_t UdpStatistics::CurrentSecond() const { return m_clock.NowMs() / 1000; }

const wchar_t* UdpStatistics::GetName(int index) {
  return index >= 0 && static_cast<std::size_t>(index) < kNames.size() ? kNames[static_cast<std::size_t>(index)]
                                                                        : L"?";
}

void UdpStatistics::Count(int index, int n) {
  std::wstring text;
  {
    std::lock_guard lock(m_mutex);
    int& count = m_counters[index];
    // Summed in long long so that the addition cannot overflow before it is clamped: 2147483647
    // plus 1 stays 2147483647.
    const long long sum = static_cast<long long>(count) + n;
    count = sum > std::numeric_limits<int>::max()   ? std::numeric_limits<int>::max()
            : sum < std::numeric_limits<int>::min() ? std::numeric_limits<int>::min()
                                                    : static_cast<int>(sum);
    // The new count is already in the map, so it is part of the report it triggers. With an
    // interval of 30 and the last report at second 100, a count at 129 returns here and one at 130
    // reports.
    if (CurrentSecond() - m_lastReport < m_interval) return;
    text = TakeReportLocked();
  }
  Log(text);
}

void UdpStatistics::Report() {
  std::wstring text;
  {
    std::lock_guard lock(m_mutex);
    text = TakeReportLocked();
  }
  Log(text);
}

// Takes no lock itself: the caller must hold m_mutex.
std::wstring UdpStatistics::TakeReportLocked() {
  std::wstring text;
  for (const auto& [index, count] : m_counters) {
    text += GetName(index);
    text += L'=';
    text += std::to_wstring(count);
    text += L' ';
  }
  m_counters.clear();
  m_lastReport = CurrentSecond();
  return text;
}

void UdpStatistics::Log(const std::wstring& text) const {
  if (oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(boost::wformat(L"UdpConnection[%1%]: UDP statistics: %2%") % m_connectionId % text, 200);
  }
}

int UdpStatistics::Get(int index) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_counters.find(index);
  return it == m_counters.end() ? 0 : it->second;
}

}  // namespace oxasiolib
