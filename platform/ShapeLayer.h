#pragma once
// A layer that draws a path in its own coordinates, filled with its fill
// colour (none: not filled). Main thread only, like every layer.
#include "platform/GraphicsContext.h"
#include "platform/Layer.h"

#include <utility>

namespace oxplatform {

enum class FillRule { NonZero, EvenOdd };

class ShapeLayer : public Layer {
 public:
  const Path& path() const { return path_; }
  // Runs the action for "path" (actionForKey), if any, on the layer.
  void setPath(Path path);
  FillRule fillRule() const { return fillRule_; }
  void setFillRule(FillRule rule) { fillRule_ = rule; }
  // Whether the point (in the layer's coordinates) lies in the filled path.
  bool containsPoint(Point point) const { return path_.containsPoint(point, fillRule_ == FillRule::EvenOdd); }
  ColorRef fillColor() const { return fillColor_; }
  void setFillColor(ColorRef color) { fillColor_ = std::move(color); }

 private:
  Path path_;
  ColorRef fillColor_;
  FillRule fillRule_ = FillRule::NonZero;
};

}  // namespace oxplatform
