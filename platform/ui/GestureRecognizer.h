#pragma once
// Touches and gesture recognizers of a custom kind: a recognizer is fed the
// touches of its view (began, moved, ended, cancelled), moves through its
// states (possible, began, changed, ended, failed) and tells its actions when
// it began, changed or ended. Main thread only.
#include "platform/Geometry.h"
#include "platform/ui/Touch.h"

#include <functional>
#include <vector>

namespace oxplatform {

enum class GestureRecognizerState { Possible = 0, Began = 1, Changed = 2, Ended = 3, Cancelled = 4, Failed = 5 };

class GestureRecognizer {
 public:
  virtual ~GestureRecognizer() = default;

  GestureRecognizerState state() const { return state_; }
  // Began, changed and ended tell the actions, in the order added.
  void setState(GestureRecognizerState state);
  void addAction(std::function<void(GestureRecognizer&)> action) { actions_.push_back(std::move(action)); }

  virtual void touchesBegan(const std::vector<Touch>& touches, const void* event) {}
  virtual void touchesMoved(const std::vector<Touch>& touches, const void* event) {}
  virtual void touchesEnded(const std::vector<Touch>& touches, const void* event) {}
  virtual void touchesCancelled(const std::vector<Touch>& touches, const void* event) {}
  // Back to possible, for the next gesture.
  virtual void reset() { state_ = GestureRecognizerState::Possible; }

 private:
  GestureRecognizerState state_ = GestureRecognizerState::Possible;
  std::vector<std::function<void(GestureRecognizer&)>> actions_;
};

}  // namespace oxplatform
