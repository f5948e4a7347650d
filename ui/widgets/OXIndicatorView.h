#pragma once
// The application's busy indicator: an image that turns once a second while
// work is in progress (a rotation of `duration` x 2 pi per cycle of
// `duration` seconds), hidden when stopped, with a delegate that hears when
// the turning starts and stops. A finite rotation ends the indicator through
// its animation delegate when it has run out.

#include <limits>
#include <memory>

#include "platform/BasicAnimation.h"
#include "platform/Geometry.h"
#include "platform/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace oxgui {

class OXIndicatorDelegate {
 public:
  virtual ~OXIndicatorDelegate() = default;
  virtual void startAnimation() {}
  virtual void stoppedAnimation() {}
};

class OXIndicatorView : public oxplatform::View {
 public:
  OXIndicatorView(oxplatform::Rect frame, oxplatform::ImageRef image,
                  float repeatCount = std::numeric_limits<float>::infinity());
  ~OXIndicatorView() override;

  // 50 x 50 at the origin with the image "wol-indicator".
  static std::shared_ptr<OXIndicatorView> init();
  // As a storyboard makes it: its frame there is not used (init's).
  static std::shared_ptr<OXIndicatorView> initWithCoder(oxplatform::Rect storyboardFrame);
  // Turns until stopped.
  static std::shared_ptr<OXIndicatorView> initWithFrame(oxplatform::Rect frame, oxplatform::ImageRef image);
  static std::shared_ptr<OXIndicatorView> initWithFrame(oxplatform::Rect frame, oxplatform::ImageRef image,
                                                        float repeatCount);

  const std::shared_ptr<oxplatform::ImageView>& imageView() const { return imageView_; }
  double duration() const { return duration_; }
  float repeatCount() const { return repeatCount_; }
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  bool isAnimating() const { return isAnimating_; }
  std::shared_ptr<OXIndicatorDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<OXIndicatorDelegate>& delegate) { delegate_ = delegate; }

  // Restarts the rotation from angle 0 (a running one is stopped first).
  void startAnimating();
  void stopAnimating();

 private:
  std::shared_ptr<oxplatform::ImageView> imageView_;
  double duration_ = 5.0;
  float repeatCount_;
  bool hidesWhenStopped_ = true;
  bool isAnimating_ = false;
  std::weak_ptr<OXIndicatorDelegate> delegate_;
};

// Ends its indicator when a finite rotation of it finished.
class OXIndicatorAnimationDelegate : public oxplatform::AnimationDelegate {
 public:
  std::shared_ptr<OXIndicatorView> indicatorView() const { return indicatorView_.lock(); }
  void setIndicatorView(const std::shared_ptr<OXIndicatorView>& view) { indicatorView_ = view; }

  void animationDidStop(const oxplatform::BasicAnimation& animation, bool finished) override;

 private:
  std::weak_ptr<OXIndicatorView> indicatorView_;
};

}  // namespace oxgui
