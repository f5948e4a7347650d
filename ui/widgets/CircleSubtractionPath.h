#pragma once
// A round hole for a subtraction view: a centre and a radius; its path is
// made anew on every read, so it follows later changes of both.

#include "platform/Geometry.h"
#include "platform/GraphicsContext.h"
#include "ui/widgets/SubtractionView.h"

namespace oxgui {

class CircleSubtractionPath : public SubtractionPath {
 public:
  CircleSubtractionPath(oxplatform::Point center, double radius) : center_(center), radius_(radius) {}

  oxplatform::Point center() const { return center_; }
  void setCenter(oxplatform::Point center) { center_ = center; }
  double radius() const { return radius_; }
  void setRadius(double radius) { radius_ = radius; }

  // The oval in the square around the centre, stored and returned.
  const oxplatform::Path& path() override;

 private:
  oxplatform::Point center_;
  double radius_;
  oxplatform::Path path_;
};

}  // namespace oxgui
