/*
 * Stores the new path first, then adds the animation that the "path" action supplies, if any.
 */
#include "platform/ShapeLayer.h"

#include <memory>

#include "platform/BasicAnimation.h"

namespace oxplatform {

void ShapeLayer::setPath(Path path) {
  path_ = std::move(path);
  if (const std::shared_ptr<BasicAnimation> action = actionForKey("path")) addAnimation(*action, "path");
}

}  // namespace oxplatform
