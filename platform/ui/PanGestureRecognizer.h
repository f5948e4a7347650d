#pragma once
// A recognizer of a pan: it begins with the first move of its touches while
// their number lies between the minimum and the maximum, changes with every
// further move and ends when fewer than the minimum stay down. A touch that
// ends or is cancelled before it began makes it fail, as do more touches than
// the maximum. The translation is how far the touches' middle moved since the
// gesture began (or since it was set), measured in the window (views are not
// turned or scaled here, so it is the same in every view); a finger that
// joins or leaves once the pan began moves that middle too. Main thread only.
#include "platform/Geometry.h"
#include "platform/ui/GestureRecognizer.h"

#include <cstddef>
#include <limits>
#include <vector>

namespace oxplatform {

class View;

class PanGestureRecognizer : public GestureRecognizer {
 public:
  // 1 unless set.
  size_t minimumNumberOfTouches() const { return minimumTouches_; }
  void setMinimumNumberOfTouches(size_t count) { minimumTouches_ = count; }
  // Unbounded unless set.
  size_t maximumNumberOfTouches() const { return maximumTouches_; }
  void setMaximumNumberOfTouches(size_t count) { maximumTouches_ = count; }

  Point translationInView(const View* view) const;
  // The translation from now on is `translation` plus the touches' moves.
  void setTranslation(Point translation, const View* view);

  void touchesBegan(const std::vector<Touch>& touches, const void* event) override;
  void touchesMoved(const std::vector<Touch>& touches, const void* event) override;
  void touchesEnded(const std::vector<Touch>& touches, const void* event) override;
  void touchesCancelled(const std::vector<Touch>& touches, const void* event) override;
  void reset() override;

 private:
  bool CountFits(size_t count) const { return count >= minimumTouches_ && count <= maximumTouches_; }

  size_t minimumTouches_ = 1;
  size_t maximumTouches_ = std::numeric_limits<size_t>::max();
  // Where the touches' middle stood when the translation was last set.
  Point start_;
  Point base_;
};

}  // namespace oxplatform
