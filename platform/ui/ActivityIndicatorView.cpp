/*
 * Keeps the indicator's visibility in step with its animating state and draws it in the style's
 * colour. Starting shows the view; stopping hides it only if hidesWhenStopped_ is set. Apart from
 * construction and dumpDetails, the members check for the main thread before touching the state.
 */
#include "platform/ui/ActivityIndicatorView.h"

#include "platform/ui/Drawing.h"
#include "platform/ui/MainThreadOnly.h"

namespace oxplatform {
namespace {

double SideOf(ActivityIndicatorViewStyle style) { return style == ActivityIndicatorViewStyle::WhiteLarge ? 37 : 20; }

}  // namespace

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorViewStyle style)
    : View(Rect{0, 0, SideOf(style), SideOf(style)}), style_(style) {
  // A new indicator is stopped and hides when stopped, so it begins hidden.
  setHidden(true);
  setUserInteractionEnabled(false);
}

ActivityIndicatorViewStyle ActivityIndicatorView::activityIndicatorViewStyle() const {
  OX_MAIN_THREAD_ONLY();
  return style_;
}

void ActivityIndicatorView::setActivityIndicatorViewStyle(ActivityIndicatorViewStyle style) {
  OX_MAIN_THREAD_ONLY();
  style_ = style;
  setNeedsDisplay();
}

void ActivityIndicatorView::startAnimating() {
  OX_MAIN_THREAD_ONLY();
  animating_ = true;
  setHidden(false);
}

void ActivityIndicatorView::stopAnimating() {
  OX_MAIN_THREAD_ONLY();
  animating_ = false;
  if (hidesWhenStopped_) setHidden(true);
}

bool ActivityIndicatorView::isAnimating() const {
  OX_MAIN_THREAD_ONLY();
  return animating_;
}

bool ActivityIndicatorView::hidesWhenStopped() const {
  OX_MAIN_THREAD_ONLY();
  return hidesWhenStopped_;
}

void ActivityIndicatorView::setHidesWhenStopped(bool hides) {
  OX_MAIN_THREAD_ONLY();
  hidesWhenStopped_ = hides;
  // While animating, only the flag changes and the next stopAnimating applies it; when stopped,
  // false shows the view at once.
  if (!animating_) setHidden(hides);
}

void ActivityIndicatorView::drawRect(Rect rect) {
  OX_MAIN_THREAD_ONLY();
  // The spinner as a ring of its colour.
  GraphicsContext* context = CurrentGraphicsContext();
  if (!context) return;
  // Saved and restored so that the colour and line width don't carry over into later drawing.
  context->saveGState();
  context->setStrokeColor(style_ == ActivityIndicatorViewStyle::Gray ? GrayColor() : WhiteColor());
  context->setLineWidth(2);
  // The 2-point inset keeps the stroke, centred on its path, inside the rect.
  context->strokeRect(InsetRect(rect, EdgeInsets{2, 2, 2, 2}));
  context->restoreGState();
}

std::string ActivityIndicatorView::dumpDetails() const {
  return std::string(" style=") + std::to_string(static_cast<int>(style_)) + (animating_ ? " animating" : "");
}

}  // namespace oxplatform
