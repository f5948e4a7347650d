#pragma once
// The device's touch events as the application receives them: an event of
// type touches (0) carries every finger's touch, each with its identifier
// (the same for one finger from its beginning to its end), its phase and its
// location in the window it started in.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Geometry.h"

namespace oxplatform {

class View;
class Window;

enum class TouchPhase : int { Began = 0, Moved = 1, Stationary = 2, Ended = 3, Cancelled = 4 };
enum class EventType : int { Touches = 0, Motion = 1, RemoteControl = 2 };

struct Touch {
  std::uint64_t identifier = 0;
  TouchPhase phase = TouchPhase::Began;
  // In the window's coordinates.
  Point locationInWindow;
  std::weak_ptr<Window> window;
};

struct Event {
  EventType type = EventType::Touches;
  std::vector<Touch> allTouches;
};

// Where the touch lies in the view's coordinates (null: the window's).
Point TouchLocationInView(const Touch& touch, const View* view);

}  // namespace oxplatform
