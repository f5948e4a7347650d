#pragma once
// Keeps an element above the on-screen keyboard: when the keyboard will show
// and covers the visible view's bottom by more than 10 points, the scroll
// view's content and indicators get a bottom inset of the overlap plus a
// margin (10 points, or 10 x the intersection factor above 1) and the content
// moves up by it, in step with the keyboard; when it will hide, insets and
// offset return to zero. Everything is compared in the root view's
// coordinates. The handler holds its views weakly; its observations end with
// it, so an owner that forgets to unregister is never called back once gone.

#include <memory>

#include "platform/Geometry.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"

namespace oxgui {

class KeyboardHandler {
 public:
  KeyboardHandler() = default;
  KeyboardHandler(const std::shared_ptr<oxplatform::View>& rootView,
                  const std::shared_ptr<oxplatform::ScrollView>& scrollView);
  KeyboardHandler(const std::shared_ptr<oxplatform::View>& rootView,
                  const std::shared_ptr<oxplatform::View>& visibleView,
                  const std::shared_ptr<oxplatform::ScrollView>& scrollView, float intersectionFactor = 1.0f);
  KeyboardHandler(const KeyboardHandler&) = delete;
  KeyboardHandler& operator=(const KeyboardHandler&) = delete;

  std::shared_ptr<oxplatform::View> rootView() const { return rootView_.lock(); }
  void setRootView(const std::shared_ptr<oxplatform::View>& view) { rootView_ = view; }
  std::shared_ptr<oxplatform::View> visibleView() const { return visibleView_.lock(); }
  void setVisibleView(const std::shared_ptr<oxplatform::View>& view) { visibleView_ = view; }
  std::shared_ptr<oxplatform::ScrollView> scrollView() const { return scrollView_.lock(); }
  void setScrollView(const std::shared_ptr<oxplatform::ScrollView>& view) { scrollView_ = view; }
  float intersectionFactor() const { return intersectionFactor_; }
  void setIntersectionFactor(float factor) { intersectionFactor_ = factor; }
  bool isRegistered() const { return isRegistered_; }
  // For the owner's use; the handler never sets them.
  float offset() const { return offset_; }
  void setOffset(float offset) { offset_ = offset; }
  oxplatform::Rect keyboardFrameInScreen() const { return keyboardFrameInScreen_; }
  void setKeyboardFrameInScreen(oxplatform::Rect frame) { keyboardFrameInScreen_ = frame; }

  // Observes the will-show and will-hide notifications once.
  void registerForKeyboardNotfications();
  void unregisterForKeyboardNotifications();

  void keyboardWillShow(const oxplatform::Notification& notification);
  void keyboardWilllHide(const oxplatform::Notification& notification);

 private:
  std::weak_ptr<oxplatform::View> rootView_;
  std::weak_ptr<oxplatform::View> visibleView_;
  std::weak_ptr<oxplatform::ScrollView> scrollView_;
  float intersectionFactor_ = 1.0f;
  bool isRegistered_ = false;
  float offset_ = 0;
  oxplatform::Rect keyboardFrameInScreen_;
  oxplatform::ObservationGroup observations_;
};

}  // namespace oxgui
