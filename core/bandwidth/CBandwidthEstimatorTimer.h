#pragma once
// The timer loop through which a carrier drives its estimator: armed for the
// time until the next test (not armed when nothing is scheduled); when it
// fires without error while the carrier is open and the estimator enabled, it
// runs the due test and arms again. The carrier re-arms after each answer
// (ProcessTestPacket true), since an answer puts its test back on the schedule.
// Shutdown cancels the timer and stops the estimator.

#include "core/bandwidth/CBandwidthEstimator.h"
#include "core/runtime/DeadlineTimer.h"

#include <functional>
#include <memory>
#include <mutex>

namespace oxhelper {

class CBandwidthEstimatorTimer : public std::enable_shared_from_this<CBandwidthEstimatorTimer> {
 public:
  // Whether the carrier is still open.
  using OpenQuery = std::function<bool()>;

  static std::shared_ptr<CBandwidthEstimatorTimer> Create(std::shared_ptr<CBandwidthEstimator> estimator,
                                                          std::unique_ptr<IDeadlineTimer> timer, OpenQuery isOpen);
  ~CBandwidthEstimatorTimer();
  CBandwidthEstimatorTimer(const CBandwidthEstimatorTimer&) = delete;
  CBandwidthEstimatorTimer& operator=(const CBandwidthEstimatorTimer&) = delete;

  // Starts the estimator when it is not enabled yet, then arms.
  void Start();
  // Arms for GetTimeUntilNextTest (a pending wait is replaced); nothing once shut down.
  void Arm();
  // Hands a received test packet to the estimator; re-arms after an answer or
  // when the packet started the estimator.
  bool ProcessTestPacket(const CCommand& packet);
  // Cancels the timer and stops the estimator; the loop does not run again.
  void Shutdown();

  const std::shared_ptr<CBandwidthEstimator>& GetEstimator() const { return m_estimator; }

 private:
  CBandwidthEstimatorTimer(std::shared_ptr<CBandwidthEstimator> estimator, std::unique_ptr<IDeadlineTimer> timer,
                           OpenQuery isOpen);
  void OnTimer(const boost::system::error_code& error);

  std::shared_ptr<CBandwidthEstimator> m_estimator;
  std::unique_ptr<IDeadlineTimer> m_timer;
  OpenQuery m_isOpen;
  std::recursive_mutex m_mutex;
  bool m_shutDown = false;
};

}  // namespace oxhelper
