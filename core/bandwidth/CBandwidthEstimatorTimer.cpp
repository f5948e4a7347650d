/*
 * Drives a bandwidth estimator from a deadline timer, one wait at a time. Arm asks the estimator
 * how long to wait, OnTimer runs the due test and arms again, and ProcessTestPacket arms when a
 * packet has changed the schedule. Start has to be called first unless a packet starts the
 * estimator. Once Shutdown has set its flag, Start and Arm do nothing.
 */
#include "core/bandwidth/CBandwidthEstimatorTimer.h"

namespace oxhelper {

std::shared_ptr<CBandwidthEstimatorTimer> CBandwidthEstimatorTimer::Create(
    std::shared_ptr<CBandwidthEstimator> estimator, std::unique_ptr<IDeadlineTimer> timer, OpenQuery isOpen) {
  return std::shared_ptr<CBandwidthEstimatorTimer>(
      new CBandwidthEstimatorTimer(std::move(estimator), std::move(timer), std::move(isOpen)));
}

CBandwidthEstimatorTimer::CBandwidthEstimatorTimer(std::shared_ptr<CBandwidthEstimator> estimator,
                                                   std::unique_ptr<IDeadlineTimer> timer, OpenQuery isOpen)
    : m_estimator(std::move(estimator)), m_timer(std::move(timer)), m_isOpen(std::move(isOpen)) {}

CBandwidthEstimatorTimer::~CBandwidthEstimatorTimer() = default;

void CBandwidthEstimatorTimer::Start() {
  {
    std::lock_guard lock(m_mutex);
    if (m_shutDown || !m_estimator) return;
    if (!m_estimator->IsEnabled()) m_estimator->Start();
  }
  Arm();
}

void CBandwidthEstimatorTimer::Arm() {
  std::lock_guard lock(m_mutex);
  if (m_shutDown || !m_estimator || !m_timer) return;
  const std::uint32_t wait = m_estimator->GetTimeUntilNextTest();
  if (wait == CBandwidthEstimator::kNothingScheduled) {
    // A wait armed earlier would otherwise still be pending although no test is scheduled any
    // more.
    m_timer->Cancel();
    return;
  }
  // The handler holds a weak reference: a shared one would let a pending wait keep this object,
  // and the timer it owns, alive.
  std::weak_ptr<CBandwidthEstimatorTimer> weak = weak_from_this();
  m_timer->AsyncWait(boost::posix_time::milliseconds(wait), [weak](const boost::system::error_code& error) {
    if (auto self = weak.lock()) self->OnTimer(error);
  });
}

void CBandwidthEstimatorTimer::OnTimer(const boost::system::error_code& error) {
  if (error) return;
  {
    std::lock_guard lock(m_mutex);
    if (m_shutDown) return;
  }
  // The query and the test run outside m_mutex, so a slow one does not hold up Shutdown on another
  // thread. m_estimator needs no null check, as Arm starts no wait without it.
  if (m_isOpen && !m_isOpen()) return;
  if (!m_estimator->IsEnabled()) return;
  m_estimator->RunDueTest();
  Arm();
}

bool CBandwidthEstimatorTimer::ProcessTestPacket(const CCommand& packet) {
  if (!m_estimator) return false;
  // Read before the packet is handed over, as processing it may enable the estimator.
  const bool wasEnabled = m_estimator->IsEnabled();
  const bool answer = m_estimator->ProcessTestPacket(packet);
  // An answer reschedules its test; a derived estimator may also have started itself.
  if (answer || (!wasEnabled && m_estimator->IsEnabled())) Arm();
  return answer;
}

void CBandwidthEstimatorTimer::Shutdown() {
  std::lock_guard lock(m_mutex);
  if (m_shutDown) return;
  m_shutDown = true;
  if (m_timer) m_timer->Cancel();
  if (m_estimator) m_estimator->Stop();
}

}  // namespace oxhelper
