#include "platform/Layer.h"

#include <algorithm>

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

Layer::~Layer() {
  for (const auto& sub : sublayers_) {
    if (sub->superlayer_ == this) sub->superlayer_ = nullptr;
  }
}

void Layer::addSublayer(const std::shared_ptr<Layer>& layer) {
  if (!layer || layer.get() == this) return;
  const std::shared_ptr<Layer> keep = layer;  // removal must not end it
  layer->removeFromSuperlayer();
  sublayers_.push_back(layer);
  layer->superlayer_ = this;
}

void Layer::removeFromSuperlayer() {
  Layer* super = superlayer_;
  if (!super) return;
  std::shared_ptr<Layer> keep;  // alive until the end of this call
  auto& siblings = super->sublayers_;
  const auto it = std::find_if(siblings.begin(), siblings.end(), [this](const auto& l) { return l.get() == this; });
  if (it != siblings.end()) {
    keep = *it;
    siblings.erase(it);
  }
  superlayer_ = nullptr;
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
