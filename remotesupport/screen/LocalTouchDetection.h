#pragma once
// Turns the device's own touch events into began, moved and ended calls for
// one delegate (held weakly), with the touch's identifier and its position
// in screen points (the location in its window moved by the window's
// origin). processEvent takes touch events (others are ignored, and
// everything without a delegate): a touch that begins joins the current
// touches; one that ends or is cancelled leaves them; moving reports the new
// position; a stationary touch reports nothing. When the application resigns
// active, every current touch is reported ended (when a delegate is set) and
// the current touches are emptied in any case.
//
// One shared instance per process (sharedInstance); tests make their own
// over a notification centre of theirs. The current touches are guarded by
// the instance's mutex; the delegate is called after it is released, in the
// order the events came. processEvent runs on the main thread (it reads the
// touch's window).
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Geometry.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Touch.h"

namespace oxremotesupport {

class LocalTouchDetectionDelegate {
 public:
  virtual ~LocalTouchDetectionDelegate() = default;
  virtual void touchBegan(std::uint64_t touch, oxplatform::Point position) = 0;
  virtual void touchMoved(std::uint64_t touch, oxplatform::Point position) = 0;
  virtual void touchEnd(std::uint64_t touch, oxplatform::Point position) = 0;
};

class LocalTouchDetection {
 public:
  static std::shared_ptr<LocalTouchDetection> sharedInstance();
  // An instance that follows the will-resign-active notification of `center`.
  explicit LocalTouchDetection(oxplatform::NotificationCenter& center = oxplatform::NotificationCenter::DefaultCenter());
  ~LocalTouchDetection();
  LocalTouchDetection(const LocalTouchDetection&) = delete;
  LocalTouchDetection& operator=(const LocalTouchDetection&) = delete;

  void processEvent(const oxplatform::Event& event);
  void applicationResignActiv();

  std::shared_ptr<LocalTouchDetectionDelegate> delegate() const;
  void setDelegate(const std::shared_ptr<LocalTouchDetectionDelegate>& delegate);
  // The identifiers of the touches begun and not ended.
  std::vector<std::uint64_t> currentTouches() const;

 private:
  struct Current {
    std::uint64_t identifier;
    oxplatform::Point position;
  };
  struct Call {
    oxplatform::TouchPhase phase;
    std::uint64_t identifier;
    oxplatform::Point position;
  };
  static void Deliver(LocalTouchDetectionDelegate& delegate, const std::vector<Call>& calls);

  mutable std::mutex m_mutex;
  std::vector<Current> m_currentTouches;
  std::weak_ptr<LocalTouchDetectionDelegate> m_delegate;
  oxplatform::ObservationGroup m_observations;
};

}  // namespace oxremotesupport
