#pragma once
// The spinning activity indicator: a style (its size and colour), animating
// or not, hidden while stopped unless told otherwise. Main thread only.
#include "platform/ui/View.h"

namespace oxplatform {

enum class ActivityIndicatorViewStyle : int { WhiteLarge = 0, White = 1, Gray = 2 };

class ActivityIndicatorView : public View {
 public:
  // The style's size at the origin: 37 x 37 for the large style, else 20 x 20.
  explicit ActivityIndicatorView(ActivityIndicatorViewStyle style = ActivityIndicatorViewStyle::White);

  ActivityIndicatorViewStyle activityIndicatorViewStyle() const;
  void setActivityIndicatorViewStyle(ActivityIndicatorViewStyle style);
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const;
  // True unless set: the view is hidden while it does not animate.
  bool hidesWhenStopped() const;
  void setHidesWhenStopped(bool hides);

  void drawRect(Rect rect) override;

 protected:
  std::string dumpDetails() const override;

 private:
  ActivityIndicatorViewStyle style_;
  bool animating_ = false;
  bool hidesWhenStopped_ = true;
};

}  // namespace oxplatform
