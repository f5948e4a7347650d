#pragma once
// A layer that draws a path in its own coordinates, filled with its fill
// colour (none: not filled). Main thread only, like every layer.
#include "platform/GraphicsContext.h"
#include "platform/Layer.h"

namespace oxplatform {

class ShapeLayer : public Layer {
 public:
  const Path& path() const { return path_; }
  void setPath(Path path) { path_ = std::move(path); }
  ColorRef fillColor() const { return fillColor_; }
  void setFillColor(ColorRef color) { fillColor_ = std::move(color); }

 private:
  Path path_;
  ColorRef fillColor_;
};

}  // namespace oxplatform
