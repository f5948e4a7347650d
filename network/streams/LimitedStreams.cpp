/*
 * Paces packets by stream type, using a sliding window of recent packets for each group of types.
 * Apply turns a text into groups and swaps them in as a whole. CalcLimitedNextSend charges a sent
 * packet to its type's group and stores a next-send time, which GetNextSend returns and
 * ScheduleSend can take. Either ScheduleSend itself or the timer's OnTimer then calls the wake-up
 * callable. The session is held weakly: once it is gone no type is paced and the timer wakes
 * nobody.
 */
#include "network/streams/LimitedStreams.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/PlatformDescriptors.h"
#include "core/runtime/StringConversion.h"
#include "network/session/CarrierControl.h"
#include "network/session/OXSessionInformation.h"
#include "platform/Clock.h"

namespace oxnetwork {

namespace {

// A decimal number with leading blanks and a sign; 0 when it is none.
std::int64_t ParseConfigurationNumber(std::wstring_view text) {
  while (!text.empty() && (text.front() == L' ' || text.front() == L'\t')) text.remove_prefix(1);
  return oxhelper::StringToInt(text, 0);
}

// The parts are views into the caller's text, which must outlive them. An empty text yields one
// empty part, and "a;" yields "a" and an empty one; Apply skips these for want of a colon.
std::vector<std::wstring_view> SplitConfiguration(std::wstring_view text, wchar_t separator) {
  std::vector<std::wstring_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::wstring_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::shared_ptr<LimitedStreams> LimitedStreams::Create(const std::shared_ptr<OXSessionInformation>& session,
                                                       boost::asio::io_context& io, std::function<void()> wakeUp,
                                                       const oxhelper::DeadlineTimerFactory& timers) {
  // std::make_shared cannot reach the private constructor. A shared_ptr must own the object,
  // because ScheduleSend takes weak_from_this() for the timer's handler.
  return std::shared_ptr<LimitedStreams>(new LimitedStreams(session, io, std::move(wakeUp), timers));
}

LimitedStreams::LimitedStreams(const std::shared_ptr<OXSessionInformation>& session, boost::asio::io_context& io,
                               std::function<void()> wakeUp, const oxhelper::DeadlineTimerFactory& timers)
    : m_session(session), m_wakeUp(std::move(wakeUp)), m_timer(oxhelper::MakeDeadlineTimer(io, timers)) {}

LimitedStreams::~LimitedStreams() {
  if (m_limitedSends && m_waits && m_limitsReached) {
    oxhelper::LogFormatted(boost::wformat(L"CStreamManager::~CStreamManager(): LimitedStreams: AccumulatedTime: %1%ms, "
                                          L"%2% limited sends triggered %3% waits, %4% limits reached") %
                               m_accumulatedWaitMs.load() % m_limitedSends.load() % m_waits.load() %
                               m_limitsReached.load(),
                           100);
  }
}

std::uint64_t LimitedStreams::NowMs() { return oxplatform::GetClock()->BootTimeNanoseconds() / 1'000'000; }

// The carrier is asked anew at each call, so pacing starts or stops with the carrier type. A
// session that is gone or has no carrier control counts as unpaced.
bool LimitedStreams::IsLimiting() const {
  const std::shared_ptr<OXSessionInformation> session = m_session.lock();
  return session && session->carrierControl &&
         session->carrierControl->GetCarrierType() == oxhelper::CarrierType::Router;
}

void LimitedStreams::CalcLimitedNextSend(std::uint32_t streamType, std::uint32_t size) {
  {
    std::lock_guard lock(m_tableMutex);
    // The old hold is cleared first, so that a packet within the rate, or a type no longer paced,
    // leaves 0 behind.
    m_nextSend[streamType] = 0;
  }
  if (!IsLimiting()) return;
  if (streamType >= kStreamTypes) {
    oxhelper::LogText(L"LimitedStreams::CalcLimitedNextSend(): invalid streamtpye", 300);
    return;
  }
  std::uint64_t next = 0;
  {
    std::lock_guard lock(m_configurationMutex);
    const std::shared_ptr<LimitedStreamGroupParam>& group = m_groups[streamType];
    if (!group || group->rate == 0) return;
    const std::uint64_t now = NowMs();
    // If the oldest entry lies in the future, the unsigned age computed below would wrap to a huge
    // number, so the window starts afresh.
    if (!group->window.empty() && group->window.front().sendTime > now) {
      group->window.clear();
      group->bytesInWindow = 0;
    }
    while (!group->window.empty() && now - group->window.front().sendTime >= kWindowMs) {
      // Bytes leave together with their entry, which keeps bytesInWindow equal to the sum of the
      // sizes in the window.
      group->bytesInWindow -= group->window.front().size;
      group->window.pop_front();
    }
    if (!group->window.empty()) {
      const auto& oldest = group->window.front();
      // Milliseconds that the window's bytes plus this packet take at the group's rate, counted
      // from the oldest entry. At 1000 bytes per second, with 1000 bytes sent at 10000 and 1000
      // more at 10500, the allowance is 2000; only 500 have passed, so the next send is at 12000.
      const std::uint64_t allowance = (group->bytesInWindow + size) * 1000 / group->rate;
      if (now - oldest.sendTime < allowance) {
        next = oldest.sendTime + allowance;
        ++m_limitsReached;
      }
    }
    // The packet is charged whether or not it reached the limit, so the next packet of any type in
    // the group counts it.
    group->window.push_back({now, size});
    group->bytesInWindow += size;
    ++m_limitedSends;
  }
  if (next) {
    std::lock_guard lock(m_tableMutex);
    std::uint64_t& stored = m_nextSend[streamType];
    // The lock was released in between, so another thread may have stored a time for this type;
    // the later one stands.
    if (next > stored) stored = next;
  }
}

std::uint64_t LimitedStreams::GetNextSend(std::uint32_t streamType) {
  if (!IsLimiting()) return 0;
  std::lock_guard lock(m_tableMutex);
  const auto it = m_nextSend.find(streamType);
  return it == m_nextSend.end() ? 0 : it->second;
}

void LimitedStreams::ScheduleSend(std::uint64_t timeMs) {
  const std::uint64_t now = NowMs();
  if (timeMs > now) {
    std::lock_guard lock(m_timerMutex);
    // One wake-up is pending at a time, and only an earlier one replaces it: with 5000 pending,
    // 6000 changes nothing and 4000 arms the timer again.
    if (m_wakeUpTime == kNoWakeUp || static_cast<std::int64_t>(timeMs) < m_wakeUpTime) {
      m_wakeUpTime = static_cast<std::int64_t>(timeMs);
      std::weak_ptr<LimitedStreams> weak = weak_from_this();
      m_timer->AsyncWait(boost::posix_time::milliseconds(static_cast<std::int64_t>(timeMs - now)),
                         [weak](const boost::system::error_code& ec) {
                           if (std::shared_ptr<LimitedStreams> self = weak.lock()) self->OnTimer(ec);
                         });
    }
    return;
  }
  {
    std::lock_guard lock(m_timerMutex);
    m_timer->Cancel();
    m_wakeUpTime = kNoWakeUp;
  }
  // Called after the lock is released, since the callable may come back into ScheduleSend and the
  // mutex is not recursive.
  if (m_wakeUp) m_wakeUp();
}

void LimitedStreams::OnTimer(const boost::system::error_code& ec) {
  if (ec) return;
  if (!m_session.lock()) return;
  {
    std::lock_guard lock(m_timerMutex);
    // Cleared before the wake-up; otherwise a later time scheduled by the send loop would compare
    // as no earlier than the expired one and never arm the timer.
    m_wakeUpTime = kNoWakeUp;
  }
  if (m_wakeUp) m_wakeUp();
}

void LimitedStreams::CountWait(std::uint64_t waitedMs) {
  m_accumulatedWaitMs += waitedMs;
  ++m_waits;
}

void LimitedStreams::ApplyConfiguration(const std::wstring& text, bool sendToPartner) {
  // Nothing resets the flag, so a later call with false still leaves SendConfiguration active.
  if (sendToPartner) m_sendConfiguration = true;
  Apply(text, 1);
}

// Builds the new groups without a lock and then replaces all the old ones, so a text without a
// valid entry leaves every type unpaced. New groups start with empty windows: bytes sent before
// the change no longer count.
void LimitedStreams::Apply(const std::wstring& text, std::uint32_t minimumRate) {
  std::array<std::shared_ptr<LimitedStreamGroupParam>, kStreamTypes> groups;
  std::int64_t raised = 0;
  for (std::wstring_view entry : SplitConfiguration(text, L';')) {
    const std::size_t colon = entry.find(L':');
    if (colon == std::wstring_view::npos) continue;
    const std::wstring_view maskText = entry.substr(0, colon);
    const std::int64_t mask = ParseConfigurationNumber(maskText);
    const std::int64_t rate = ParseConfigurationNumber(entry.substr(colon + 1));
    // A negative rate is no rate: refused like 0, never wrapped into a huge one.
    if (rate <= 0 || (mask == 0 && !maskText.empty())) continue;
    auto group = std::make_shared<LimitedStreamGroupParam>();
    // Only the first raised rate is kept, for the one log line at the end.
    if (rate < minimumRate && raised == 0) raised = rate;
    group->rate = static_cast<std::uint32_t>(std::max<std::int64_t>(std::min<std::int64_t>(rate, UINT32_MAX), minimumRate));
    for (std::uint32_t type = 0; type < kStreamTypes; ++type) {
      if ((static_cast<std::uint64_t>(mask) >> type & 1) == 0) continue;
      // The types of an entry point to the same group, hence to one window. "5:1000;4:500" first
      // gives types 0 and 2 the rate 1000, then moves type 2 to its own group at 500.
      if (!groups[type] || group->rate < groups[type]->rate) groups[type] = group;
    }
  }
  std::array<std::shared_ptr<LimitedStreamGroupParam>, kStreamTypes> old;  // released after the lock
  {
    std::lock_guard lock(m_configurationMutex);
    m_configuration = text;
    old = std::exchange(m_groups, std::move(groups));
  }
  if (raised != 0) {
    oxhelper::LogFormatted(boost::wformat(L"LimitedStreams::ReceivedConfiguration(): rate %1% below %2% bytes/s, paced "
                                          L"at %2%") %
                               raised % minimumRate,
                           300);
  }
}

void LimitedStreams::SendConfiguration(const oxhelper::ParticipantIdentifier& participant) {
  if (!m_sendConfiguration) return;
  const std::shared_ptr<OXSessionInformation> session = m_session.lock();
  if (!session) return;
  auto command = std::make_shared<oxhelper::BCommand>(kConfigurationType);
  command->SetCommandClass(kConfigurationClass);
  command->AddParamInt(4, 0);
  participant.WriteParam(*command, 2);
  command->AddParamString(kConfigurationParam, GetConfiguration());
  session->ProcessWithMeetingCommandSender(command);
}

void LimitedStreams::ReceivedConfiguration(const oxhelper::BCommand& command) {
  Apply(command.GetParamString(kConfigurationParam).second, kMinPartnerRate);
}

std::wstring LimitedStreams::GetConfiguration() const {
  std::lock_guard lock(m_configurationMutex);
  return m_configuration;
}

std::uint32_t LimitedStreams::GetRate(std::uint32_t streamType) const {
  if (streamType >= kStreamTypes) return 0;
  std::lock_guard lock(m_configurationMutex);
  return m_groups[streamType] ? m_groups[streamType]->rate : 0;
}

bool LimitedStreams::SharesGroup(std::uint32_t first, std::uint32_t second) const {
  if (first >= kStreamTypes || second >= kStreamTypes) return false;
  std::lock_guard lock(m_configurationMutex);
  // Compares the groups' identity, not their rates: two entries of equal rate make separate
  // groups.
  return m_groups[first] && m_groups[first] == m_groups[second];
}

}  // namespace oxnetwork
