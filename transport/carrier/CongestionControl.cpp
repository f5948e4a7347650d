/*
 * Counts the bytes a carrier still has to send and tells the sender session when the count crosses
 * a mark. BytesToSend and BytesWereSent change the count and then run Evaluate, which flips the
 * congested state and sends a notice for each flip. The gap between the high and the low mark
 * keeps small changes from flipping it back and forth. The mutex covers only the sender pointer.
 */
#include "transport/carrier/CongestionControl.h"

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/TimeUtils.h"
#include "transport/carrier/Carrier.h"
#include "transport/session/IRemoteSession.h"

#include <boost/format.hpp>

namespace oxasiolib {
namespace {

// Above this many times the high mark, the count is worth a warning (at most once a second).
constexpr std::uint32_t kCongestionWarningFactor = 20;
constexpr std::uint64_t kCongestionWarningIntervalMs = 1000;

}  // namespace

CongestionControl::CongestionControl(const Carrier& owner, std::uint32_t highThreshold, std::uint32_t lowThreshold)
    : m_highThreshold(highThreshold), m_lowThreshold(lowThreshold), m_owner(owner) {}

void CongestionControl::SetSender(const std::weak_ptr<IRemoteSession>& sender) {
  // Declared before the lock, so the old pointer is released after the mutex.
  std::weak_ptr<IRemoteSession> previous;
  std::lock_guard lock(m_senderMutex);
  previous = std::exchange(m_sender, sender);
}

void CongestionControl::BytesToSend(std::uint32_t n) {
  m_outstanding += n;
  // Widened to 64 bits because 20 times a high mark above 214748364 no longer fits into 32.
  if (static_cast<std::uint64_t>(m_outstanding) > static_cast<std::uint64_t>(kCongestionWarningFactor) * m_highThreshold) {
    const std::uint64_t now = oxhelper::GetTickCountMs();
    if (now - m_lastWarningMs > kCongestionWarningIntervalMs) {
      m_lastWarningMs = now;
      if (oxhelper::GetLogLevel() <= 200) {
        oxhelper::LogFormatted(boost::wformat(L"CongestionControl::BytesToSend(): ClientID=%1% "
                                              L"OutstandingBytesToSend=%2%") %
                                   m_owner.GetClientID() % m_outstanding,
                               200);
      }
    }
  }
  Evaluate();
}

void CongestionControl::BytesWereSent(std::uint32_t n) {
  if (m_outstanding < n) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogFormatted(boost::wformat(L"CongestionControl::BytesWereSent(): ClientID=%1% NumBytes=%2% "
                                            L"OutstandingBytesToSend=%3%") %
                                 m_owner.GetClientID() % n % m_outstanding,
                             300);
    }
    // Subtracting more than was counted, such as 150 from 100, would leave no valid count, so it
    // starts again at 0.
    m_outstanding = 0;
  } else {
    m_outstanding -= n;
  }
  Evaluate();
}

// Both comparisons are strict: with marks of 1000 and 400, a count of 1001 sets the congested
// state, 400 keeps it and 399 ends it. With a low mark of 0 it could never end.
void CongestionControl::Evaluate() {
  if (m_congested) {
    if (m_outstanding < m_lowThreshold) {
      m_congested = false;
      SendNotice(State_NotCongested);
    }
  } else if (m_outstanding > m_highThreshold) {
    m_congested = true;
    SendNotice(State_Congested);
  }
}

void CongestionControl::SendNotice(State state) {
  std::shared_ptr<IRemoteSession> sender;
  {
    std::lock_guard lock(m_senderMutex);
    sender = m_sender.lock();
  }
  // The state has already changed by now, so a sender set later hears only of the next change.
  if (!sender) return;
  oxhelper::BCommand notice(kNoticeBCommandType, kNoticeCommandClass, std::shared_ptr<const oxhelper::BCommand>());
  notice.AddParamInt(kParamState, state);
  notice.AddParamInt(kParamOutstandingBytes, static_cast<std::int32_t>(m_outstanding));
  notice.AddParamInt(kParamClientID, static_cast<std::int32_t>(m_owner.GetClientID()));
  const oxhelper::ByteArrayTuple bytes = notice.Serialize();
  const oxhelper::CCommand command(kNoticeCommandType, bytes.second.get(), bytes.first);
  // Runs without the mutex, so SendCmd may lead back into SetSender or another notice.
  sender->SendCmd(command, SendHandler(), SendHandler(), oxhelper::CarrierType::BestCarrier);
}

}  // namespace oxasiolib
