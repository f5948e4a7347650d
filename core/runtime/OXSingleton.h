#pragma once
// One shared instance per class: a process-wide registry from class name to
// the instance of that class.

#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>

class OXSingleton {
 public:
  virtual ~OXSingleton() = default;

  // The one instance of T, created (default-constructed) on first use. Two
  // threads asking for the same class get the same instance.
  template <class T>
  static std::shared_ptr<T> sharedInstance() {
    static_assert(std::is_base_of_v<OXSingleton, T>, "sharedInstance needs a subclass of OXSingleton");
    return std::static_pointer_cast<T>(SharedInstanceOf(typeid(T), [] { return std::make_shared<T>(); }));
  }
  // Empties the registry: the next sharedInstance creates fresh instances.
  static void resetSharedInstances();

 protected:
  OXSingleton() = default;

 private:
  static std::shared_ptr<OXSingleton> SharedInstanceOf(const std::type_info& type,
                                                       const std::function<std::shared_ptr<OXSingleton>()>& make);
};
