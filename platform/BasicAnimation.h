#pragma once
// Basic animations of a layer's property: a key path, from and to values,
// a duration, a repeat count (+infinity: forever), cumulative or not, a
// timing function, whether the layer drops it on completion, values by key
// and a delegate (held strongly, as the platform does) that hears when it
// stopped. A layer holds its animations by key (Layer::addAnimation); their
// time is the platform clock (GetClock): each pass of the main queue ends the
// animations that ran out by then (finished true), and an animation removed
// from its layer before that is reported on a later pass with finished false.
// Main thread only, like every layer.
#include <any>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace oxplatform {

class BasicAnimation;

class AnimationDelegate {
 public:
  virtual ~AnimationDelegate() = default;
  virtual void animationDidStart(const BasicAnimation& animation) {}
  virtual void animationDidStop(const BasicAnimation& animation, bool finished) {}
};

enum class TimingFunction { Default, Linear, EaseIn, EaseOut, EaseInEaseOut };

class BasicAnimation {
 public:
  static std::shared_ptr<BasicAnimation> animationWithKeyPath(const std::string& keyPath);

  const std::string& keyPath() const { return keyPath_; }
  void setKeyPath(std::string keyPath) { keyPath_ = std::move(keyPath); }
  const std::any& fromValue() const { return fromValue_; }
  void setFromValue(std::any value) { fromValue_ = std::move(value); }
  const std::any& toValue() const { return toValue_; }
  void setToValue(std::any value) { toValue_ = std::move(value); }
  // Seconds per cycle; 0 means the platform's default of 0.25.
  double duration() const { return duration_; }
  void setDuration(double duration) { duration_ = duration; }
  // Cycles to run; 0 means one.
  float repeatCount() const { return repeatCount_; }
  void setRepeatCount(float count) { repeatCount_ = count; }
  bool isCumulative() const { return cumulative_; }
  void setCumulative(bool cumulative) { cumulative_ = cumulative; }
  TimingFunction timingFunction() const { return timingFunction_; }
  void setTimingFunction(TimingFunction function) { timingFunction_ = function; }
  bool isRemovedOnCompletion() const { return removedOnCompletion_; }
  void setRemovedOnCompletion(bool removed) { removedOnCompletion_ = removed; }
  std::any valueForKey(const std::string& key) const;
  void setValueForKey(std::any value, const std::string& key);
  const std::shared_ptr<AnimationDelegate>& delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<AnimationDelegate> delegate) { delegate_ = std::move(delegate); }

  // The seconds from its start to its end; +infinity when it repeats forever.
  double activeDuration() const;

 private:
  std::string keyPath_;
  std::any fromValue_;
  std::any toValue_;
  double duration_ = 0;
  float repeatCount_ = 0;
  bool cumulative_ = false;
  TimingFunction timingFunction_ = TimingFunction::Default;
  bool removedOnCompletion_ = true;
  std::map<std::string, std::any> values_;
  std::shared_ptr<AnimationDelegate> delegate_;
};

// Ends the animations of every layer that ran out by the platform clock's
// now: each is dropped from its layer unless it stays on completion, and its
// delegate hears finished true. Returns how many ended. The main queue runs it
// at the start of every pass.
size_t EndRanOutAnimations();

class Layer;
namespace animation_detail {
// The layers that hold animations (the set EndRanOutAnimations walks).
void TrackLayer(Layer* layer);
void UntrackLayer(Layer* layer);
}  // namespace animation_detail

}  // namespace oxplatform
