#include "platform/BasicAnimation.h"

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/Layer.h"

namespace oxplatform {

namespace {

// Main thread only, like the layers it names.
std::set<Layer*>& TrackedLayers() {
  static std::set<Layer*>* const layers = new std::set<Layer*>;
  return *layers;
}

}  // namespace

namespace animation_detail {
void TrackLayer(Layer* layer) { TrackedLayers().insert(layer); }
void UntrackLayer(Layer* layer) { TrackedLayers().erase(layer); }
}  // namespace animation_detail

std::shared_ptr<BasicAnimation> BasicAnimation::animationWithKeyPath(const std::string& keyPath) {
  auto animation = std::make_shared<BasicAnimation>();
  animation->setKeyPath(keyPath);
  return animation;
}

std::any BasicAnimation::valueForKey(const std::string& key) const {
  const auto it = values_.find(key);
  return it == values_.end() ? std::any() : it->second;
}

void BasicAnimation::setValueForKey(std::any value, const std::string& key) {
  if (value.has_value()) {
    values_[key] = std::move(value);
  } else {
    values_.erase(key);
  }
}

double BasicAnimation::activeDuration() const {
  const double cycle = duration_ > 0 ? duration_ : 0.25;
  if (std::isinf(repeatCount_)) return std::numeric_limits<double>::infinity();
  const double cycles = repeatCount_ > 0 ? repeatCount_ : 1;
  return cycle * cycles;
}

size_t EndRanOutAnimations() {
  auto& tracked = TrackedLayers();
  if (tracked.empty()) return 0;
  const uint64_t now = GetClock()->BootTimeNanoseconds();
  // Collected first: a delegate may add or remove animations, or end layers.
  std::vector<std::shared_ptr<BasicAnimation>> ended;
  for (Layer* layer : std::vector<Layer*>(tracked.begin(), tracked.end())) {
    for (auto it = layer->animations_.begin(); it != layer->animations_.end();) {
      Layer::RunningAnimation& running = it->second;
      const double active = running.animation->activeDuration();
      const bool ranOut = !running.ended && std::isfinite(active) &&
                          static_cast<double>(now - running.beginNanoseconds) >= active * 1e9;
      if (!ranOut) {
        ++it;
        continue;
      }
      ended.push_back(running.animation);
      if (running.animation->isRemovedOnCompletion()) {
        it = layer->animations_.erase(it);
      } else {
        running.ended = true;
        ++it;
      }
    }
    bool running = false;
    for (const auto& [key, entry] : layer->animations_) running = running || !entry.ended;
    if (!running) tracked.erase(layer);
  }
  for (const auto& animation : ended) {
    if (const auto delegate = animation->delegate()) delegate->animationDidStop(*animation, true);
  }
  return ended.size();
}

}  // namespace oxplatform
