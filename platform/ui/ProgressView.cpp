/*
 * Draws a progress bar as a light track with the done part painted over it. Changing the progress
 * or the tint only asks for a redraw, and drawRect reads both when it runs.
 */
#include "platform/ui/ProgressView.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/ui/Drawing.h"
#include "platform/ui/MainThreadOnly.h"

namespace oxplatform {
namespace {

constexpr double kHeight = 2;

}  // namespace

ProgressView::ProgressView(Rect frame, ProgressViewStyle style)
    : View(Rect{frame.x, frame.y, frame.width, kHeight}), style_(style) {
  setUserInteractionEnabled(false);
}

ProgressViewStyle ProgressView::progressViewStyle() const {
  OX_MAIN_THREAD_ONLY();
  return style_;
}

float ProgressView::progress() const {
  OX_MAIN_THREAD_ONLY();
  return progress_;
}

void ProgressView::setProgress(float progress, bool) {
  OX_MAIN_THREAD_ONLY();
  // NaN fails both comparisons below and would pass through them unchanged.
  if (std::isnan(progress)) progress = 0;
  progress_ = progress < 0 ? 0 : (progress > 1 ? 1 : progress);
  setNeedsDisplay();
}

ColorRef ProgressView::progressTintColor() const {
  OX_MAIN_THREAD_ONLY();
  return progressTintColor_;
}

void ProgressView::setProgressTintColor(ColorRef color) {
  OX_MAIN_THREAD_ONLY();
  progressTintColor_ = std::move(color);
  setNeedsDisplay();
}

void ProgressView::drawRect(Rect rect) {
  OX_MAIN_THREAD_ONLY();
  FillRect(rect, LightGrayColor());
  Rect done = rect;
  // The share is taken of the rectangle passed in: a width of 200 at 0.25 fills 50.
  done.width = rect.width * progress_;
  // A blue stands in while no tint is set.
  FillRect(done, progressTintColor_ ? progressTintColor_ : ColorWithRGB255(0, 122, 255));
}

std::string ProgressView::dumpDetails() const {
  char text[32];
  // Three significant digits: a third prints as 0.333.
  std::snprintf(text, sizeof text, " progress=%.3g", static_cast<double>(progress_));
  return text;
}

}  // namespace oxplatform
