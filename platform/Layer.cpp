/*
 * Keeps a layer's tree links, keyed objects and running animations, and makes its colours. A
 * superlayer holds its sublayers by shared pointer while each sublayer points back with a plain
 * one, so code that changes one side must change the other. Animation removals here all go through
 * RemoveAnimation, so a delegate is told the same way whether its animation was replaced, removed
 * by key or cleared.
 */
#include "platform/Layer.h"

#include <algorithm>
#include <utility>

#include "platform/BasicAnimation.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"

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
  animation_detail::UntrackLayer(this);
  // Sublayers are shared and can outlive this layer, which would leave their plain back pointers
  // dangling.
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
    // The list may hold the last reference; without this copy the erase could destroy the layer
    // before superlayer_ is cleared below.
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

void Layer::addAnimation(const BasicAnimation& animation, const std::string& key) {
  const auto existing = animations_.find(key);
  if (existing != animations_.end()) RemoveAnimation(existing);
  RunningAnimation running;
  running.animation = std::make_shared<BasicAnimation>(animation);
  running.beginNanoseconds = GetClock()->BootTimeNanoseconds();
  animations_[key] = std::move(running);
  animation_detail::TrackLayer(this);
}

void Layer::RemoveAnimation(std::map<std::string, RunningAnimation>::iterator it) {
  RunningAnimation running = std::move(it->second);
  animations_.erase(it);
  // An ended animation has already reported, so its delegate is not told a second time.
  if (running.ended || !running.animation->delegate()) return;
  // Told on a later pass, never inside the caller's call.
  PostToMainQueue([animation = std::move(running.animation)] {
    // The block owns the animation, so it can run after the layer is gone. Once the main loop has
    // quit, the post is dropped and no delegate hears.
    if (const auto delegate = animation->delegate()) delegate->animationDidStop(*animation, false);
  });
}

void Layer::removeAnimationForKey(const std::string& key) {
  const auto it = animations_.find(key);
  if (it != animations_.end()) RemoveAnimation(it);
}

// Each removal invalidates its iterator, so the loop takes the first entry afresh. Delegates are
// told in key order.
void Layer::removeAllAnimations() {
  while (!animations_.empty()) RemoveAnimation(animations_.begin());
}

std::shared_ptr<const BasicAnimation> Layer::animationForKey(const std::string& key) const {
  const auto it = animations_.find(key);
  return it == animations_.end() ? nullptr : it->second.animation;
}

// Keys come out sorted and include ended animations that are still held.
std::vector<std::string> Layer::animationKeys() const {
  std::vector<std::string> keys;
  for (const auto& [key, running] : animations_) keys.push_back(key);
  return keys;
}

}  // namespace oxplatform
