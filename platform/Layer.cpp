#include "platform/Layer.h"

namespace oxplatform {

ColorRef MakeColor(double red, double green, double blue, double alpha) {
  Color color;
  color.red = red;
  color.green = green;
  color.blue = blue;
  color.alpha = alpha;
  return std::make_shared<const Color>(color);
}

ColorRef ColorCopyWithAlpha(const ColorRef& color, double alpha) {
  if (!color) return nullptr;
  return MakeColor(color->red, color->green, color->blue, alpha);
}

std::any Layer::associatedObject(const std::string& key) const {
  const auto it = associatedObjects_.find(key);
  return it == associatedObjects_.end() ? std::any() : it->second;
}

void Layer::setAssociatedObject(const std::string& key, std::any object) {
  if (object.has_value()) {
    associatedObjects_[key] = std::move(object);
  } else {
    associatedObjects_.erase(key);
  }
}

}  // namespace oxplatform
