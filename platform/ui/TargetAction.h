#pragma once
// A target and its action, as controls and bar items keep them: the target
// held weakly (a target that has gone gets nothing), the action a member
// function taking nothing or the sender. A block without a target is held
// strongly.
#include <functional>
#include <memory>

namespace oxplatform {

template <class Sender>
class TargetAction {
 public:
  template <class T>
  TargetAction(const std::shared_ptr<T>& target, void (T::*action)())
      : target_(target), key_(target.get()), call_([action](void* t, Sender&) { (static_cast<T*>(t)->*action)(); }) {}
  template <class T, class S>
  TargetAction(const std::shared_ptr<T>& target, void (T::*action)(S&))
      : target_(target), key_(target.get()), call_([action](void* t, Sender& sender) {
          (static_cast<T*>(t)->*action)(static_cast<S&>(sender));
        }) {}
  explicit TargetAction(std::function<void(Sender&)> block)
      : block_(std::move(block)) {}

  // Calls the action; false when its target has gone.
  bool invoke(Sender& sender) const {
    if (block_) {
      block_(sender);
      return true;
    }
    const std::shared_ptr<void> target = target_.lock();
    if (!target) return false;
    call_(target.get(), sender);
    return true;
  }
  // The target it was made with (null for a block), for removal.
  const void* target() const { return key_; }
  bool isTargetGone() const { return !block_ && target_.expired(); }

 private:
  std::weak_ptr<void> target_;
  const void* key_ = nullptr;
  std::function<void(void*, Sender&)> call_;
  std::function<void(Sender&)> block_;
};

}  // namespace oxplatform
