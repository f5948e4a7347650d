/*
 * Rebuilds the circle into one member, so a reference returned earlier shows the new path.
 */
#include "ui/widgets/CircleSubtractionPath.h"

namespace oxgui {

const oxplatform::Path& CircleSubtractionPath::path() {
  path_ = oxplatform::Path::ovalInRect(
      oxplatform::Rect{center_.x - radius_, center_.y - radius_, 2 * radius_, 2 * radius_});
  return path_;
}

}  // namespace oxgui
