/*
 * Judges bouncing from the scroll view's current geometry alone, without remembering earlier
 * offsets.
 */
#include "ui/widgets/UIScrollViewBouncing.h"

namespace oxgui {

bool isBouncing(const oxplatform::ScrollView& scrollView) {
  const oxplatform::Point offset = scrollView.contentOffset();
  const oxplatform::Size content = scrollView.contentSize();
  const oxplatform::Rect frame = scrollView.frame();
  const oxplatform::EdgeInsets inset = scrollView.contentInset();
  // Content 1000 high in a frame of 600 counts from offset 400 on. Shorter content is excluded,
  // since its negative limit would already be met at rest.
  const bool atBottom = content.height >= frame.height && offset.y >= content.height - frame.height;
  const bool atRight = content.width >= frame.width && offset.x >= content.width - frame.width;
  // With a top inset of 64 the resting offset is -64, sum 0; -74 gives -10 and does not count, -75
  // does.
  const bool pulledDown = offset.y + inset.top < -10;
  const bool pulledRight = offset.x + inset.left < -10;
  return atBottom || atRight || pulledDown || pulledRight;
}

}  // namespace oxgui
