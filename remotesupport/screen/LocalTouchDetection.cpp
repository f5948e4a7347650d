/*
 * Tracks the touches that are currently down and passes their changes to one delegate.
 * processEvent and applicationResignActiv follow the same path: under m_mutex they promote the
 * weak delegate, update m_currentTouches and record a list of calls, and Deliver then replays that
 * list with the lock released. A delegate may therefore call back into this object without
 * deadlock. Positions are stored for the resign path, which has no event to read them from.
 */
#include "remotesupport/screen/LocalTouchDetection.h"

#include <algorithm>

#include "platform/Application.h"
#include "platform/ui/Window.h"

namespace oxremotesupport {
namespace {

// The touch's location in screen points.
oxplatform::Point ConvertedPosition(const oxplatform::Touch& touch) {
  // A touch at (10, 20) in a window whose origin is (0, 44) gives (10, 64). If the window is gone,
  // the window location is returned unchanged.
  oxplatform::Point position = touch.locationInWindow;
  if (const auto window = touch.window.lock()) {
    const oxplatform::Rect frame = window->frame();
    position.x += frame.x;
    position.y += frame.y;
  }
  return position;
}

}  // namespace

std::shared_ptr<LocalTouchDetection> LocalTouchDetection::sharedInstance() {
  // Never destroyed: it observes the default centre until the process ends.
  static const auto* instance = new std::shared_ptr<LocalTouchDetection>(std::make_shared<LocalTouchDetection>());
  return *instance;
}

LocalTouchDetection::LocalTouchDetection(oxplatform::NotificationCenter& center) : m_observations(center) {
  m_observations.Observe(oxplatform::kApplicationWillResignActiveNotification,
                         [this](const oxplatform::Notification&) { applicationResignActiv(); });
}

// The observer captures a raw `this`, so it is removed before the members it uses are destroyed.
LocalTouchDetection::~LocalTouchDetection() { m_observations.RemoveAll(); }

std::shared_ptr<LocalTouchDetectionDelegate> LocalTouchDetection::delegate() const {
  std::lock_guard lock(m_mutex);
  return m_delegate.lock();
}

void LocalTouchDetection::setDelegate(const std::shared_ptr<LocalTouchDetectionDelegate>& delegate) {
  std::lock_guard lock(m_mutex);
  m_delegate = delegate;
}

std::vector<std::uint64_t> LocalTouchDetection::currentTouches() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::uint64_t> ids;
  for (const Current& touch : m_currentTouches) ids.push_back(touch.identifier);
  return ids;
}

void LocalTouchDetection::processEvent(const oxplatform::Event& event) {
  if (event.type != oxplatform::EventType::Touches) return;
  std::shared_ptr<LocalTouchDetectionDelegate> delegate;
  std::vector<Call> calls;
  {
    std::lock_guard lock(m_mutex);
    delegate = m_delegate.lock();
    // Without a delegate the whole event is dropped and the current touches are not updated
    // either.
    if (!delegate) return;
    for (const oxplatform::Touch& touch : event.allTouches) {
      const oxplatform::Point position = ConvertedPosition(touch);
      const auto current = std::find_if(m_currentTouches.begin(), m_currentTouches.end(),
                                        [&](const Current& c) { return c.identifier == touch.identifier; });
      switch (touch.phase) {
        case oxplatform::TouchPhase::Began:
          // A second begin for a known identifier only refreshes the position, which keeps
          // identifiers unique in the list; the delegate is still told.
          if (current == m_currentTouches.end()) {
            m_currentTouches.push_back({touch.identifier, position});
          } else {
            current->position = position;
          }
          calls.push_back({touch.phase, touch.identifier, position});
          break;
        case oxplatform::TouchPhase::Moved:
          // A touch that began while no delegate was set is not in the list, yet its moves and its
          // end are still reported.
          if (current != m_currentTouches.end()) current->position = position;
          calls.push_back({touch.phase, touch.identifier, position});
          break;
        case oxplatform::TouchPhase::Stationary:
          break;
        case oxplatform::TouchPhase::Ended:
        case oxplatform::TouchPhase::Cancelled:
          if (current != m_currentTouches.end()) m_currentTouches.erase(current);
          // A cancelled touch is recorded as ended, so the delegate has one way to finish a touch.
          calls.push_back({oxplatform::TouchPhase::Ended, touch.identifier, position});
          break;
      }
    }
  }
  // The local shared pointer keeps the delegate alive until the last call has returned.
  Deliver(*delegate, calls);
}

void LocalTouchDetection::applicationResignActiv() {
  std::shared_ptr<LocalTouchDetectionDelegate> delegate;
  std::vector<Call> calls;
  {
    std::lock_guard lock(m_mutex);
    delegate = m_delegate.lock();
    if (delegate) {
      for (const Current& touch : m_currentTouches) {
        // Uses the last position seen in a begin or move.
        calls.push_back({oxplatform::TouchPhase::Ended, touch.identifier, touch.position});
      }
    }
    // An end event arriving later for one of these touches is still passed on, so a delegate
    // should tolerate touchEnd for an identifier it has already finished.
    m_currentTouches.clear();
  }
  if (delegate) Deliver(*delegate, calls);
}

void LocalTouchDetection::Deliver(LocalTouchDetectionDelegate& delegate, const std::vector<Call>& calls) {
  for (const Call& call : calls) {
    switch (call.phase) {
      case oxplatform::TouchPhase::Began:
        delegate.touchBegan(call.identifier, call.position);
        break;
      case oxplatform::TouchPhase::Moved:
        delegate.touchMoved(call.identifier, call.position);
        break;
      // Only Ended gets here: stationary touches are not recorded and cancelled ones were
      // converted.
      default:
        delegate.touchEnd(call.identifier, call.position);
        break;
    }
  }
}

}  // namespace oxremotesupport
