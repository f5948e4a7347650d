/*
 * Keeps a process-wide set of the layers that hold animations, and on request ends those
 * animations whose time has run out. EndRanOutAnimations copies the set, checks each layer's
 * animations against one reading of the clock, untracks layers with nothing left to run, and calls
 * the delegates only after the whole walk.
 */
#include "platform/BasicAnimation.h"

#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/Layer.h"

namespace oxplatform {

namespace {

// The layers with animations. Layers belong to the main thread, but one may
// be released elsewhere (with a dropped block that held its view): the set
// itself is guarded, and nothing is called under its lock.
struct Tracked {
  std::mutex mutex;
  std::set<Layer*> layers;
};

Tracked& TrackedLayers() {
  // Never destroyed, so a layer released while the program exits can still reach the set and its
  // mutex.
  static Tracked* const tracked = new Tracked;
  return *tracked;
}

bool IsTracked(Layer* layer) {
  Tracked& tracked = TrackedLayers();
  std::lock_guard lock(tracked.mutex);
  return tracked.layers.count(layer) != 0;
}

}  // namespace

namespace animation_detail {
void TrackLayer(Layer* layer) {
  Tracked& tracked = TrackedLayers();
  std::lock_guard lock(tracked.mutex);
  tracked.layers.insert(layer);
}
void UntrackLayer(Layer* layer) {
  Tracked& tracked = TrackedLayers();
  std::lock_guard lock(tracked.mutex);
  tracked.layers.erase(layer);
}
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
  // A duration of 0 or less counts as 0.25, so with a repeat count of 2 the result is 0.5 seconds.
  const double cycle = duration_ > 0 ? duration_ : 0.25;
  if (std::isinf(repeatCount_)) return std::numeric_limits<double>::infinity();
  const double cycles = repeatCount_ > 0 ? repeatCount_ : 1;
  return cycle * cycles;
}

size_t EndRanOutAnimations() {
  std::vector<Layer*> layers;
  {
    Tracked& tracked = TrackedLayers();
    std::lock_guard lock(tracked.mutex);
    if (tracked.layers.empty()) return 0;
    layers.assign(tracked.layers.begin(), tracked.layers.end());
  }
  const uint64_t now = GetClock()->BootTimeNanoseconds();
  // Collected first: a delegate may add or remove animations, or end layers.
  std::vector<std::shared_ptr<BasicAnimation>> ended;
  for (Layer* layer : layers) {
    // The copy may be out of date: a layer found untracked by now is skipped by its pointer alone,
    // without reading it.
    if (!IsTracked(layer)) continue;
    for (auto it = layer->animations_.begin(); it != layer->animations_.end();) {
      Layer::RunningAnimation& running = it->second;
      const double active = running.animation->activeDuration();
      // A single default cycle of 0.25 runs out at 250,000,000 nanoseconds; an infinite time never
      // ends here.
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
        // It stays in the layer, and the mark keeps later passes from reporting it again.
        running.ended = true;
        ++it;
      }
    }
    bool running = false;
    for (const auto& [key, entry] : layer->animations_) running = running || !entry.ended;
    // UntrackLayer takes the set's mutex itself, so it must not be held here. A layer left with
    // ended entries only is untracked too.
    if (!running) animation_detail::UntrackLayer(layer);
  }
  // The vector's own references keep alive the animations that their layers have just dropped.
  for (const auto& animation : ended) {
    if (const auto delegate = animation->delegate()) delegate->animationDidStop(*animation, true);
  }
  return ended.size();
}

}  // namespace oxplatform
