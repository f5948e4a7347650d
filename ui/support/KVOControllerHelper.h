#pragma once
// The observations of one observing object, as a member of it: each one a
// key path of an observed object and a block that runs when the value of that
// key path changes (didChangeValueForKey). The block gets the observed
// object and reads the current value from it.
//
// An observation ends when it is stopped, when the helper goes (so with the
// object that holds it), or when the observed object goes: the helper holds
// the observed object weakly, never keeps it alive, and never touches it once
// it is gone. A block never runs after either side is gone.
//
// Used on one thread (the screens' main thread), the thread on which the
// observed objects announce their changes. A block may stop observations of
// its helper, or destroy the helper's owner, from inside its own call.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/UserDefaults.h"

namespace oxgui {

class KVOControllerHelper {
 public:
  // The observing options this helper acts on: kOptionInitial runs the block
  // once at once, before observe returns; without it the block runs only on
  // changes. kOptionNew changes nothing here (blocks read the value).
  static constexpr unsigned kOptionNew = 0x01;
  static constexpr unsigned kOptionInitial = 0x04;

  KVOControllerHelper() = default;
  // Ends every observation.
  ~KVOControllerHelper();
  KVOControllerHelper(const KVOControllerHelper&) = delete;
  KVOControllerHelper& operator=(const KVOControllerHelper&) = delete;

  // Observes the key path with the initial option: the block runs once
  // before this returns, then after every change. A null object observes
  // nothing.
  template <class T>
  void observe(const std::shared_ptr<T>& object, const std::string& keyPath,
               std::type_identity_t<std::function<void(T&)>> block) {
    observe<T>(object, keyPath, kOptionInitial, std::move(block));
  }

  // The same with the given options.
  template <class T>
  void observe(const std::shared_ptr<T>& object, const std::string& keyPath, unsigned options,
               std::type_identity_t<std::function<void(T&)>> block) {
    static_assert(std::is_base_of_v<oxplatform::KeyValueObservable, T>, "observes a key-value observable");
    if (!object || !block) return;
    std::function<void()> fire = [weak = std::weak_ptr<T>(object), block = std::move(block)] {
      if (const std::shared_ptr<T> observed = weak.lock()) block(*observed);
    };
    Add(std::static_pointer_cast<oxplatform::KeyValueObservable>(object), keyPath, options, std::move(fire));
  }

  // Ends the observations of that key path of that object.
  void stopObserver(const oxplatform::KeyValueObservable* object, const std::string& keyPath);
  // Ends every observation of that object.
  void stopObserve(const oxplatform::KeyValueObservable* object);
  // Ends every observation.
  void removeObserver();

  // Observations whose observed object is still there.
  std::size_t observationCount() const;

  // A one-way binding of the dotted key path "first.second" of the object
  // onto a target key path: `first` gives the object's current inner object,
  // `second` reads the value from it, and `apply` gets that value (null when
  // there is no inner object) at once and after every change of either step,
  // so the binding follows a new inner object as well as changes of its
  // value. Binding the same target key path again replaces the earlier
  // binding; a null object only ends it.
  template <class T, class Inner, class Value>
  void bindKeyPath(const std::shared_ptr<T>& object, const std::string& firstKey,
                   std::function<std::shared_ptr<Inner>(T&)> first, const std::string& secondKey,
                   std::function<Value(Inner&)> second, const std::string& targetKeyPath,
                   std::function<void(const Value*)> apply);
  // Ends the binding onto the target key path.
  void unbind(const std::string& targetKeyPath);

 private:
  class Observation;
  struct Binding;
  void ReplaceBinding(const std::string& targetKeyPath, std::shared_ptr<Binding> binding);

  void Add(const std::shared_ptr<oxplatform::KeyValueObservable>& object, const std::string& keyPath,
           unsigned options, std::function<void()> fire);
  // Ends and drops the observations that match (and those whose observed
  // object has gone).
  template <class Matches>
  void End(Matches matches);

  std::vector<std::shared_ptr<Observation>> m_observations;
  std::vector<std::pair<std::string, std::shared_ptr<Binding>>> m_bindings;
};

struct KVOControllerHelper::Binding {
  KVOControllerHelper outer;
  KVOControllerHelper inner;
};

template <class T, class Inner, class Value>
void KVOControllerHelper::bindKeyPath(const std::shared_ptr<T>& object, const std::string& firstKey,
                                      std::function<std::shared_ptr<Inner>(T&)> first, const std::string& secondKey,
                                      std::function<Value(Inner&)> second, const std::string& targetKeyPath,
                                      std::function<void(const Value*)> apply) {
  static_assert(std::is_base_of_v<oxplatform::KeyValueObservable, Inner>, "binds a key-value observable");
  auto binding = std::make_shared<Binding>();
  const std::weak_ptr<Binding> weakBinding = binding;
  ReplaceBinding(targetKeyPath, binding);
  if (!object) return;
  binding->outer.observe<T>(object, firstKey, [weakBinding, first, secondKey, second, apply](T& outer) {
    const std::shared_ptr<Binding> live = weakBinding.lock();
    if (!live) return;
    live->inner.removeObserver();
    const std::shared_ptr<Inner> inner = first(outer);
    if (!inner) {
      apply(nullptr);
      return;
    }
    live->inner.observe<Inner>(inner, secondKey, [second, apply](Inner& current) {
      const Value value = second(current);
      apply(&value);
    });
  });
}

}  // namespace oxgui
