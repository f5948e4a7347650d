#pragma once
// A callable that calls a member of an object while the object lives and
// does nothing once it is gone: how a transmitter, a receiver or a sink
// reaches the transfer that owns it without keeping it alive.

#include <functional>
#include <memory>

namespace oxdatatransceiver {

template <class Object, class Argument>
std::function<void(const Argument&)> WeakBinding(const std::shared_ptr<Object>& object,
                                                 void (Object::*member)(const Argument&)) {
  const std::weak_ptr<Object> weak = object;
  return [weak, member](const Argument& argument) {
    if (const std::shared_ptr<Object> alive = weak.lock()) ((*alive).*member)(argument);
  };
}

}  // namespace oxdatatransceiver
