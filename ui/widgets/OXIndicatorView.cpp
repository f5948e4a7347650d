/*
 * Runs a rotation on an image view and keeps the view's visibility and running flag in step with
 * it. Starting first stops a running rotation, then attaches a new animation with its own delegate
 * object. When a finite rotation finishes, that object calls stopAnimating, the same path as a
 * stop from outside, so the listener hears of both.
 */
#include "ui/widgets/OXIndicatorView.h"

#include <any>
#include <string>

namespace oxgui {

namespace {
constexpr char kRotationKey[] = "rotationAnimation";
constexpr char kIdentifierKey[] = "identifier";
constexpr char kIdentifier[] = "oxCustomRotation";
constexpr double kTwoPi = 6.2831855;
}  // namespace

OXIndicatorView::OXIndicatorView(oxplatform::Rect frame, oxplatform::ImageRef image, float repeatCount)
    : View(frame), repeatCount_(repeatCount) {
  imageView_ = std::make_shared<oxplatform::ImageView>(frame);
  imageView_->setImage(std::move(image));
  imageView_->setContentMode(oxplatform::ContentMode::Center);
  addSubview(imageView_);
  setHidden(true);
}

// Clears the image layer's animations, as the image view is shared and can outlive this view.
OXIndicatorView::~OXIndicatorView() {
  if (imageView_) imageView_->layer().removeAllAnimations();
}

std::shared_ptr<OXIndicatorView> OXIndicatorView::init() {
  return initWithFrame(oxplatform::Rect{0, 0, 50, 50}, oxplatform::Image::imageNamed("wol-indicator"));
}

std::shared_ptr<OXIndicatorView> OXIndicatorView::initWithCoder(oxplatform::Rect) { return init(); }

std::shared_ptr<OXIndicatorView> OXIndicatorView::initWithFrame(oxplatform::Rect frame, oxplatform::ImageRef image) {
  return initWithFrame(frame, std::move(image), std::numeric_limits<float>::infinity());
}

std::shared_ptr<OXIndicatorView> OXIndicatorView::initWithFrame(oxplatform::Rect frame, oxplatform::ImageRef image,
                                                                float repeatCount) {
  return std::make_shared<OXIndicatorView>(frame, std::move(image), repeatCount);
}

void OXIndicatorView::startAnimating() {
  // On a restart the listener hears stoppedAnimation before the new startAnimation.
  stopAnimating();
  oxplatform::BasicAnimation rotation;
  rotation.setKeyPath("transform.rotation");
  rotation.setFromValue(0.0);
  // With a duration of 5 the angle goes from 0 to about 31.4 radians, five full turns in five
  // seconds.
  rotation.setToValue(duration_ * kTwoPi);
  // Each repeat goes on from the angle where the last one ended.
  rotation.setCumulative(true);
  rotation.setDuration(duration_);
  rotation.setRepeatCount(repeatCount_);
  rotation.setTimingFunction(oxplatform::TimingFunction::Linear);
  rotation.setValueForKey(std::string(kIdentifier), kIdentifierKey);
  rotation.setRemovedOnCompletion(false);
  // The delegate object holds the view weakly, so a running animation does not keep the view alive
  // through it.
  auto animationDelegate = std::make_shared<OXIndicatorAnimationDelegate>();
  animationDelegate->setIndicatorView(SharedAs<OXIndicatorView>());
  rotation.setDelegate(animationDelegate);
  if (const auto listener = delegate()) listener->startAnimation();
  setHidden(false);
  isAnimating_ = true;
  imageView_->layer().addAnimation(rotation, kRotationKey);
}

void OXIndicatorView::stopAnimating() {
  if (!isAnimating_) return;
  imageView_->layer().removeAnimationForKey(kRotationKey);
  if (hidesWhenStopped_) setHidden(true);
  // Cleared before the listener is called, so a listener that starts the indicator again is not
  // overridden afterwards.
  isAnimating_ = false;
  if (const auto listener = delegate()) listener->stoppedAnimation();
}

void OXIndicatorAnimationDelegate::animationDidStop(const oxplatform::BasicAnimation& animation, bool finished) {
  if (!finished) return;
  const std::any identifier = animation.valueForKey(kIdentifierKey);
  // The cast matches only because startAnimating stores the identifier as a std::string; a missing
  // or differently typed value gives null and is ignored.
  const auto* text = std::any_cast<std::string>(&identifier);
  if (!text || *text != kIdentifier) return;
  if (const auto view = indicatorView()) view->stopAnimating();
}

}  // namespace oxgui
