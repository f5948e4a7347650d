#pragma once
// A recognizer of the user's taps on the view it was added to: each tap runs
// its actions (targets held weakly, blocks strongly), in the order they were
// added. A tap is delivered whole (recognizeTap: tests and the screens
// page); the touches a window sends go to the recognizers of
// GestureRecognizer.h, not to these. Whether the view's own touches are
// cancelled is kept for callers. Main thread only.
#include "platform/ui/TargetAction.h"

#include <memory>
#include <vector>

namespace oxplatform {

class View;

class TapGestureRecognizer : public std::enable_shared_from_this<TapGestureRecognizer> {
 public:
  TapGestureRecognizer() = default;
  TapGestureRecognizer(const TapGestureRecognizer&) = delete;
  TapGestureRecognizer& operator=(const TapGestureRecognizer&) = delete;

  template <class T, class Action>
  void addTarget(const std::shared_ptr<T>& target, Action action) {
    actions_.emplace_back(target, action);
  }
  void addAction(std::function<void(TapGestureRecognizer&)> block) { actions_.emplace_back(std::move(block)); }
  size_t actionCount() const { return actions_.size(); }

  // True unless set.
  bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
  void setCancelsTouchesInView(bool cancels) { cancelsTouchesInView_ = cancels; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  // The view it was added to; null when none.
  std::shared_ptr<View> view() const { return view_.lock(); }

  // A user's tap on the view: false (nothing run) when the recognizer is
  // disabled, is on no view, or its view is hidden or takes no touches.
  bool recognizeTap();

 private:
  friend class View;
  void SetView(const std::shared_ptr<View>& view) { view_ = view; }

  std::vector<TargetAction<TapGestureRecognizer>> actions_;
  std::weak_ptr<View> view_;
  bool cancelsTouchesInView_ = true;
  bool enabled_ = true;
};

}  // namespace oxplatform
