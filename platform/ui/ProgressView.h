#pragma once
// The progress bar: a track with the part done filled from the left, the
// progress between 0 and 1 (a value outside is held at the nearer end, a
// value that is no number counts as 0). Two points high as the platform
// draws it. Main thread only.
#include <string>

#include "platform/ui/View.h"

namespace oxplatform {

enum class ProgressViewStyle : int { Default = 0, Bar = 1 };

class ProgressView : public View {
 public:
  // The style's height (2 points) at the frame's origin and width.
  explicit ProgressView(Rect frame = {}, ProgressViewStyle style = ProgressViewStyle::Default);

  ProgressViewStyle progressViewStyle() const;
  float progress() const;
  // Animated or not, the new value shows at once.
  void setProgress(float progress, bool animated = false);
  ColorRef progressTintColor() const;
  void setProgressTintColor(ColorRef color);

  void drawRect(Rect rect) override;

 protected:
  std::string dumpDetails() const override;

 private:
  ProgressViewStyle style_;
  float progress_ = 0;
  ColorRef progressTintColor_;
};

}  // namespace oxplatform
