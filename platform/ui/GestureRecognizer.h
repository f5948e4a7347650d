#pragma once
// Touches and gesture recognizers of a custom kind: a recognizer is fed the
// touches of its view (began, moved, ended, cancelled), moves through its
// states (possible, began, changed, ended, failed) and tells its actions when
// it began, changed or ended. Main thread only.
//
// The window delivers a touch to the recognizers of the view it began on and
// of that view's superviews (those enabled when it began), before the view.
// A recognizer follows the touches it was given until they end; one that
// ended, failed or was cancelled is given no more until its touches ended;
// once all of them ended it is reset for the next gesture. While a recognizer that
// cancels the touches in its view has recognised its gesture (began, changed
// or ended), the view gets touchesCancelled for the touches and no more of
// them.
#include "platform/Geometry.h"
#include "platform/ui/Touch.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace oxplatform {

class View;
class Window;

enum class GestureRecognizerState { Possible = 0, Began = 1, Changed = 2, Ended = 3, Cancelled = 4, Failed = 5 };

class GestureRecognizer {
 public:
  GestureRecognizer() = default;
  virtual ~GestureRecognizer() = default;
  GestureRecognizer(const GestureRecognizer&) = delete;
  GestureRecognizer& operator=(const GestureRecognizer&) = delete;

  GestureRecognizerState state() const { return state_; }
  // Began, changed and ended tell the actions, in the order added.
  void setState(GestureRecognizerState state);
  void addAction(std::function<void(GestureRecognizer&)> action) { actions_.push_back(std::move(action)); }

  // The view it was added to; null when none.
  std::shared_ptr<View> view() const { return view_.lock(); }
  // A disabled recognizer is given no new touches (true unless set).
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  // True unless set.
  bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
  void setCancelsTouchesInView(bool cancels) { cancelsTouchesInView_ = cancels; }

  // The touches it follows now: down and not yet ended (while the touches
  // handler of their end runs, still counted).
  size_t numberOfTouches() const { return touches_.size(); }
  // The middle of the touches followed (of the last ones once they ended;
  // the origin before any and after a reset) in the view's coordinates
  // (null: the window's).
  Point locationInView(const View* view) const;

  virtual void touchesBegan(const std::vector<Touch>& touches, const void* event) {}
  virtual void touchesMoved(const std::vector<Touch>& touches, const void* event) {}
  virtual void touchesEnded(const std::vector<Touch>& touches, const void* event) {}
  virtual void touchesCancelled(const std::vector<Touch>& touches, const void* event) {}
  // Back to possible, for the next gesture; no touch followed any more.
  virtual void reset();

 protected:
  // The middle of the followed touches in the window's coordinates.
  Point CentroidInWindow() const;

 private:
  friend class View;
  friend class Window;
  void SetView(const std::shared_ptr<View>& view) { view_ = view; }
  // The window's delivery: the recognizer follows the touches, and while it
  // is possible, began or changed, the touches handler of the phase runs; ended
  // and cancelled touches are followed no more after it.
  void DeliverTouches(TouchPhase phase, const std::vector<Touch>& touches, const void* event);

  GestureRecognizerState state_ = GestureRecognizerState::Possible;
  std::vector<std::function<void(GestureRecognizer&)>> actions_;
  std::weak_ptr<View> view_;
  bool enabled_ = true;
  bool cancelsTouchesInView_ = true;
  std::map<std::uint64_t, Touch> touches_;
  // The touches followed last, for the location once they ended.
  std::vector<Touch> lastTouches_;
};

}  // namespace oxplatform
