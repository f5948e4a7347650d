#pragma once
// A layer filled with a linear gradient: its colours at their locations (0
// to 1) from the start point to the end point, both in the unit square of
// the layer's bounds ((0, 0) top left, (1, 1) bottom right). Without colours
// it draws nothing. Main thread only, like every layer.
#include "platform/Layer.h"

#include <vector>

namespace oxplatform {

class GradientLayer : public Layer {
 public:
  const std::vector<ColorRef>& colors() const { return colors_; }
  void setColors(std::vector<ColorRef> colors) { colors_ = std::move(colors); }
  const std::vector<double>& locations() const { return locations_; }
  void setLocations(std::vector<double> locations) { locations_ = std::move(locations); }
  // (0.5, 0) and (0.5, 1) unless set: from the top edge to the bottom edge.
  Point startPoint() const { return startPoint_; }
  void setStartPoint(Point point) { startPoint_ = point; }
  Point endPoint() const { return endPoint_; }
  void setEndPoint(Point point) { endPoint_ = point; }

 private:
  std::vector<ColorRef> colors_;
  std::vector<double> locations_;
  Point startPoint_{0.5, 0};
  Point endPoint_{0.5, 1};
};

}  // namespace oxplatform
