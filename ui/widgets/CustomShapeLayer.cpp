/*
 * Supplies the animation that runs when the layer's path changes. It sets the key path, duration
 * and timing but no start or end value.
 */
#include "ui/widgets/CustomShapeLayer.h"

namespace oxgui {

std::shared_ptr<oxplatform::BasicAnimation> CustomShapeLayer::actionForKey(const std::string& key) const {
  if (key != "path") return ShapeLayer::actionForKey(key);
  auto animation = oxplatform::BasicAnimation::animationWithKeyPath("path");
  animation->setDuration(0.3);
  animation->setTimingFunction(oxplatform::TimingFunction::EaseInEaseOut);
  return animation;
}

}  // namespace oxgui
