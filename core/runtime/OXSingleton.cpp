#include "core/runtime/OXSingleton.h"

#include <map>
#include <mutex>
#include <string>

namespace {

struct Registry {
  // Recursive: a constructor may ask for the instance of another class.
  std::recursive_mutex mutex;
  std::map<std::string, std::shared_ptr<OXSingleton>> instances;
};

Registry& GetRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

std::shared_ptr<OXSingleton> OXSingleton::SharedInstanceOf(const std::type_info& type,
                                                           const std::function<std::shared_ptr<OXSingleton>()>& make) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  auto& slot = registry.instances[type.name()];
  if (!slot) {
    auto created = make();
    // The constructor may have asked for this class already.
    auto& again = registry.instances[type.name()];
    if (!again) again = std::move(created);
    return again;
  }
  return slot;
}

void OXSingleton::resetSharedInstances() {
  std::map<std::string, std::shared_ptr<OXSingleton>> released;
  {
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    released.swap(registry.instances);
  }
  // Destructors run outside the lock.
}
