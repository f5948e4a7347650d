#pragma once
// A shape layer whose path changes animate: the action for "path" is a
// basic animation of "path" over 0.3 seconds, easing in and out; every other
// key answers as a shape layer does.

#include <memory>
#include <string>

#include "platform/BasicAnimation.h"
#include "platform/ShapeLayer.h"

namespace oxgui {

class CustomShapeLayer : public oxplatform::ShapeLayer {
 public:
  std::shared_ptr<oxplatform::BasicAnimation> actionForKey(const std::string& key) const override;
};

}  // namespace oxgui
